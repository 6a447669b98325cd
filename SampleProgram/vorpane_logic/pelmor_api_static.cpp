#include "pelmor_api_static.h"

#include "pelmordrv.h"

namespace vorpane {

PelmorApi staticPelmorApi() {
  return PelmorApi{
      PELMOR_Load,        PELMOR_Unload,         PELMOR_Chk,          PELMOR_Ad_Single,
      PELMOR_DIO_Dir,     PELMOR_DIO_Out,        PELMOR_DIO_In,       PELMOR_DIO_Status,
      PELMOR_IntClk,      PELMOR_ExtTimer,       PELMOR_ExtTimer_Set, PELMOR_Trigger_Set,
      PELMOR_Ad_Start,    PELMOR_Ad_Stop,        PELMOR_Get_Status,   PELMOR_Get_Data,
      PELMOR_SoftTrigger, PELMOR_Recording_Info, PELMOR_Unit_Identity};
}

}  // namespace vorpane
