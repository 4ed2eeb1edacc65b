# Fails when a file includes a header from a layer above its own: the base
# (platform/, frame/) includes only the base, the FFT library only itself
# and the base, and no subsystem includes the conductor.
# Run as: cmake -DTOP=<source dir> -P scripts/check_layers.cmake
if(NOT TOP)
  get_filename_component(TOP "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

set(upper "rxchain|io|graphs|interference|calibration|morse|tx|conductor")
# folder|forbidden include patterns. rxchain/fft/ may include only itself
# and the base (rxchain/ headers outside fft/ are refused); every other
# subsystem folder, rxchain/fft/ included, is refused the conductor.
set(rules
  "platform|^(${upper}|frame)/"
  "frame|^(${upper})/"
  "rxchain/fft|^(io|graphs|interference|calibration|morse|tx|conductor)/|^rxchain/[^f]|^rxchain/f[^f]"
  "rxchain|^conductor/"
  "io|^conductor/"
  "graphs|^conductor/"
  "interference|^conductor/"
  "calibration|^conductor/"
  "morse|^conductor/"
  "tx|^conductor/")

set(faults "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(REMOVE_AT parts 0)
  string(REPLACE ";" "|" forbidden "${parts}")
  file(GLOB_RECURSE files "${TOP}/${folder}/*.cpp" "${TOP}/${folder}/*.h")
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      if(header MATCHES "${forbidden}")
        file(RELATIVE_PATH rel "${TOP}" "${f}")
        list(APPEND faults "${rel} includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(REMOVE_DUPLICATES faults)
  string(REPLACE ";" "\n  " text "${faults}")
  message(FATAL_ERROR "Includes across the layers:\n  ${text}")
endif()
