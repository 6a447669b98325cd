# Installs the library's component into a fresh prefix, builds client.c against it (MODE
# pkg-config or find-package) and runs it. Fails at the first step that does not succeed.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component pelmordrv)

foreach(file include/pelmordrv.h ${LIBDIR}/libpelmordrv.so ${LIBDIR}/pkgconfig/pelmordrv.pc
             ${LIBDIR}/cmake/pelmordrv/pelmordrvConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

if(MODE STREQUAL "pkg-config")
  run_step("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
           pkg-config --cflags --libs pelmordrv)
  separate_arguments(flags UNIX_COMMAND "${step_output}")
  run_step("compiling the client" ${C_COMPILER} ${CLIENT_DIR}/client.c ${flags}
           -o ${WORK_DIR}/client)
  # The loader finds the library through its soname (libpelmordrv.so.MAJOR).
  run_step("running the client" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR}
           ${WORK_DIR}/client)
elseif(MODE STREQUAL "find-package")
  run_step("configuring the client" ${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK_DIR}/build
           -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
  run_step("building the client" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  run_step("running the client" ${WORK_DIR}/build/client)
else()
  message(FATAL_ERROR "MODE must be pkg-config or find-package")
endif()
message(STATUS "${step_output}")
