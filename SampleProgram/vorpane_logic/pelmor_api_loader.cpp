#include "pelmor_api_loader.h"

#include <dlfcn.h>

namespace vorpane {
namespace {

template <typename Fn>
bool bindOne(void* handle, const char* name, Fn& slot, std::string& error) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* why = dlerror();
    error =
        std::string("the library has no function ") + name + (why ? std::string(": ") + why : "");
    return false;
  }
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

std::optional<PelmorApi> bindPelmorLibrary(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = "cannot load " + path + (why ? std::string(": ") + why : "");
    return std::nullopt;
  }
  PelmorApi api{};
  const bool bound = bindOne(handle, "PELMOR_Load", api.Load, error) &&
                     bindOne(handle, "PELMOR_Unload", api.Unload, error) &&
                     bindOne(handle, "PELMOR_Chk", api.Chk, error) &&
                     bindOne(handle, "PELMOR_Ad_Single", api.Ad_Single, error) &&
                     bindOne(handle, "PELMOR_DIO_Dir", api.DIO_Dir, error) &&
                     bindOne(handle, "PELMOR_DIO_Out", api.DIO_Out, error) &&
                     bindOne(handle, "PELMOR_DIO_In", api.DIO_In, error) &&
                     bindOne(handle, "PELMOR_DIO_Status", api.DIO_Status, error) &&
                     bindOne(handle, "PELMOR_IntClk", api.IntClk, error) &&
                     bindOne(handle, "PELMOR_ExtTimer", api.ExtTimer, error) &&
                     bindOne(handle, "PELMOR_ExtTimer_Set", api.ExtTimer_Set, error) &&
                     bindOne(handle, "PELMOR_Trigger_Set", api.Trigger_Set, error) &&
                     bindOne(handle, "PELMOR_Ad_Start", api.Ad_Start, error) &&
                     bindOne(handle, "PELMOR_Ad_Stop", api.Ad_Stop, error) &&
                     bindOne(handle, "PELMOR_Get_Status", api.Get_Status, error) &&
                     bindOne(handle, "PELMOR_Get_Data", api.Get_Data, error) &&
                     bindOne(handle, "PELMOR_SoftTrigger", api.SoftTrigger, error);
  if (!bound) {
    error = path + ": " + error;
    dlclose(handle);
    return std::nullopt;
  }
  // Optional: a library without them still serves every panel.
  dlerror();
  api.Recording_Info =
      reinterpret_cast<decltype(api.Recording_Info)>(dlsym(handle, "PELMOR_Recording_Info"));
  api.Unit_Identity =
      reinterpret_cast<decltype(api.Unit_Identity)>(dlsym(handle, "PELMOR_Unit_Identity"));
  return api;
}

}  // namespace vorpane
