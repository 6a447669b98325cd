# The library's sources, listed once: its own targets build from these lists, and so do the
# fuzzers, the capture tests and the benchmarks that compile their own copies. Included by
# path; every entry is absolute.
set(_pelmor_lib ${CMAKE_CURRENT_LIST_DIR})

# The capture buffer (record, rings and trigger) and the timeline of a recording's samples, both
# held by every device slot.
set(PELMOR_CAPTURE_SOURCES ${_pelmor_lib}/src/capture_buffer.cpp ${_pelmor_lib}/src/capture_ring.cpp
    ${_pelmor_lib}/src/sample_timeline.cpp)
# One exchange with a unit, and the unit's command set on it.
set(PELMOR_TRANSPORT_SOURCES
    ${_pelmor_lib}/src/command_transport.cpp ${_pelmor_lib}/src/unit_commands.cpp)
# Everything of the library but the shared object's own file.
set(PELMOR_CORE_SOURCES
    ${PELMOR_CAPTURE_SOURCES}
    ${PELMOR_TRANSPORT_SOURCES}
    ${_pelmor_lib}/src/clock_calc.cpp
    ${_pelmor_lib}/src/backend_factory.cpp
    ${_pelmor_lib}/src/device_table.cpp
    ${_pelmor_lib}/src/capture_worker.cpp
    ${_pelmor_lib}/src/run_flag.cpp
    ${_pelmor_lib}/src/exports_lifecycle.cpp
    ${_pelmor_lib}/src/exports_single_dio.cpp
    ${_pelmor_lib}/src/exports_clock.cpp
    ${_pelmor_lib}/src/exports_acquisition.cpp
    ${_pelmor_lib}/src/exports_simbus.cpp
    ${_pelmor_lib}/src/exports_identity.cpp)
# The USB layer: the kit with its notification thread, and two backends.
set(PELMOR_USBKIT_SOURCES
    ${_pelmor_lib}/usbkit/usb_kit.cpp
    ${_pelmor_lib}/usbkit/libusb_session.cpp
    ${_pelmor_lib}/usbkit/libusb_device.cpp
    ${_pelmor_lib}/usbkit/spare_transfers.cpp
    ${_pelmor_lib}/usbkit/libusb_backend.cpp
    ${_pelmor_lib}/usbkit/simbus_connection.cpp
    ${_pelmor_lib}/usbkit/simbus_unit_socket.cpp
    ${_pelmor_lib}/usbkit/simbus_backend.cpp
    ${_pelmor_lib}/usbkit/simbus_standing.cpp)
# The simulator bus's wire format and rendezvous, shared with pelmor-sim.
set(PELMOR_SIMBUS_SOURCES
    ${_pelmor_lib}/simbus/simbus_protocol.cpp ${_pelmor_lib}/simbus/simbus_socket.cpp)
unset(_pelmor_lib)
