/*
 * Pairs PELMOR_Load with PELMOR_Unload, also when a caught exception leaves the scope.
 */
#include "library_session.h"

#include "pelmordrv.h"

namespace pelmorctl {

LibrarySession::LibrarySession() {
  PELMOR_Load();
}

LibrarySession::~LibrarySession() {
  PELMOR_Unload();
}

}  // namespace pelmorctl
