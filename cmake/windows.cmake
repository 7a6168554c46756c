# The dependencies of the Windows builds, as the target outcrop_deps: a mingw-w64 cross-build
# from Linux (compiled libraries from the prefix scripts/windows-deps makes, header-only ones from
# the build machine's own headers), or a build on Windows whose packages vcpkg provides.

add_library(outcrop_deps INTERFACE)
# Windows 10 and later: the socket library's calls and the console's colour mode need it.
target_compile_definitions(outcrop_deps INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(outcrop_deps INTERFACE ws2_32 mswsock)

# dnn (the learned detector) where the prefix has it; without it that detector says it is missing.
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs OPTIONAL_COMPONENTS dnn)
if(OpenCV_dnn_FOUND)
  target_compile_definitions(outcrop_deps INTERFACE OUTCROP_WITH_DNN=1)
endif()
find_package(yaml-cpp REQUIRED)
find_package(pugixml REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
# libjpeg and libpng themselves, for the cut-outs made without decoding (src/codec): the prefix's
# builds, the same ones its OpenCV links.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
target_include_directories(outcrop_deps SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(outcrop_deps INTERFACE ${OpenCV_LIBS} JPEG::JPEG PNG::PNG yaml-cpp pugixml
                      Threads::Threads)

if(MSVC)
  find_package(Boost REQUIRED)
  find_package(nlohmann_json CONFIG REQUIRED)
  find_package(fmt CONFIG REQUIRED)
  find_package(tomlplusplus CONFIG REQUIRED)
  # Call stacks through the system's debugger engine, which reads the program's PDB.
  target_compile_definitions(outcrop_deps INTERFACE BOOST_STACKTRACE_USE_WINDBG)
  target_link_libraries(outcrop_deps INTERFACE Boost::headers nlohmann_json::nlohmann_json fmt::fmt
                        tomlplusplus::tomlplusplus ole32 dbgeng)
  set(OUTCROP_WINDOWS_RESOURCES ${CMAKE_SOURCE_DIR}/src/win/outcrop.manifest)
  return()
endif()

# mingw-w64. Only these header trees of the build machine join the include path: all of
# /usr/include would let Linux's own system headers in.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(tree boost nlohmann toml++ fmt)
  if(NOT EXISTS /usr/include/${tree})
    message(FATAL_ERROR "/usr/include/${tree} is missing; scripts/bootstrap installs it")
  endif()
  file(CREATE_LINK /usr/include/${tree} ${host_headers}/${tree} SYMBOLIC)
endforeach()
target_include_directories(outcrop_deps SYSTEM INTERFACE ${host_headers})
# toml++ and fmt as headers only: their compiled parts would be Linux builds.
target_compile_definitions(outcrop_deps INTERFACE TOML_HEADER_ONLY=1 FMT_HEADER_ONLY)

# The prefix carries OpenCV's dnn as well (with the protobuf it links), so the cross-build can
# link it; the vcpkg build above does not ask vcpkg for it.
find_package(OpenCV REQUIRED COMPONENTS dnn)
target_link_libraries(outcrop_deps INTERFACE opencv_dnn)

# Call stacks through libbacktrace, which reads the DWARF lines of the program's own image.
find_library(BACKTRACE_LIB backtrace REQUIRED)
find_path(BACKTRACE_INCLUDE_DIR backtrace.h REQUIRED)
target_include_directories(outcrop_deps SYSTEM INTERFACE ${BACKTRACE_INCLUDE_DIR})
target_compile_definitions(outcrop_deps INTERFACE BOOST_STACKTRACE_USE_BACKTRACE)
target_link_libraries(outcrop_deps INTERFACE ${BACKTRACE_LIB})

# The programs run alone: the compiler's runtime and the thread library linked in, no DLL beside.
# OpenCV's parallel loops use OpenMP, which its exported targets do not name.
target_link_options(outcrop_deps INTERFACE -static -static-libgcc -static-libstdc++ -fopenmp)
enable_language(RC)
set(OUTCROP_WINDOWS_RESOURCES ${CMAKE_SOURCE_DIR}/src/win/outcrop.rc)
