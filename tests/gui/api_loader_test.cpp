// Binding the device library at start: all 17 exports of the built shared object and its
// optional extensions, and a clear error for a library that is missing or lacks an export.
#include <gtest/gtest.h>

#include "pelmor_api_loader.h"

namespace vorpane {
namespace {

TEST(ApiLoaderTest, BindsEveryExportOfTheBuiltLibrary) {
  std::string error;
  const auto api = bindPelmorLibrary(PELMOR_SO_PATH, error);
  ASSERT_TRUE(api.has_value()) << error;
  const void* entries[] = {
      reinterpret_cast<const void*>(api->Load),
      reinterpret_cast<const void*>(api->Unload),
      reinterpret_cast<const void*>(api->Chk),
      reinterpret_cast<const void*>(api->Ad_Single),
      reinterpret_cast<const void*>(api->DIO_Dir),
      reinterpret_cast<const void*>(api->DIO_Out),
      reinterpret_cast<const void*>(api->DIO_In),
      reinterpret_cast<const void*>(api->DIO_Status),
      reinterpret_cast<const void*>(api->IntClk),
      reinterpret_cast<const void*>(api->ExtTimer),
      reinterpret_cast<const void*>(api->ExtTimer_Set),
      reinterpret_cast<const void*>(api->Trigger_Set),
      reinterpret_cast<const void*>(api->Ad_Start),
      reinterpret_cast<const void*>(api->Ad_Stop),
      reinterpret_cast<const void*>(api->Get_Status),
      reinterpret_cast<const void*>(api->Get_Data),
      reinterpret_cast<const void*>(api->SoftTrigger),
  };
  for (const void* entry : entries) EXPECT_NE(entry, nullptr);
  // A pure computation answers through the table: the binding reached the real function.
  EXPECT_EQ(api->IntClk(49999), 0.0);
  EXPECT_EQ(api->Chk(0), 2);  // not loaded
  // The optional extensions of this library are found too.
  ASSERT_NE(api->Recording_Info, nullptr);
  ASSERT_NE(api->Unit_Identity, nullptr);
  PELMOR_UnitIdentity identity{};
  identity.size = sizeof identity;
  EXPECT_EQ(api->Unit_Identity(0, &identity), 2);  // not loaded
}

TEST(ApiLoaderTest, MissingLibraryOrExportIsNamed) {
  const struct {
    const char* path;
    const char* mentioned;
  } cases[] = {
      {"libpelmordrv-does-not-exist.so.0", "cannot load libpelmordrv-does-not-exist.so.0"},
      {"libm.so.6", "PELMOR_Load"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(bindPelmorLibrary(c.path, error).has_value()) << c.path;
    EXPECT_NE(error.find(c.mentioned), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vorpane
