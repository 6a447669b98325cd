# The firmware model's sources, listed once for pelmor_firmware and the fuzzers' copies.
# Included by path; every entry is absolute.
set(_pelmor_fw ${CMAKE_CURRENT_LIST_DIR})
# The frame and command parsers on their own.
set(PELMOR_FIRMWARE_PARSER_SOURCES ${_pelmor_fw}/command_framer.cpp ${_pelmor_fw}/command_decoder.cpp)
set(PELMOR_FIRMWARE_SOURCES
    ${PELMOR_FIRMWARE_PARSER_SOURCES}
    ${_pelmor_fw}/acquisition.cpp
    ${_pelmor_fw}/analog_signal.cpp
    ${_pelmor_fw}/digital_lines.cpp
    ${_pelmor_fw}/fault_plan.cpp
    ${_pelmor_fw}/reply_queue.cpp
    ${_pelmor_fw}/sample_fifo.cpp
    ${_pelmor_fw}/sample_patterns.cpp
    ${_pelmor_fw}/unit_firmware.cpp)
unset(_pelmor_fw)
