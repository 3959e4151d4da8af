# Chooses the platform seam for the build: the host stand-ins for the
# platform log and system properties, or the device's own libraries.
if(ANDROID)
  set(KORVANE_PLATFORM_SOURCES
    src/platform/fork_state.cpp
    src/platform/console.cpp
    src/platform/file_size_signal.cpp
    src/platform/local_time_lock.cpp
    src/platform/properties_ndk.cpp
    src/platform/thread_id.cpp)
  set(KORVANE_PLATFORM_LIBRARIES log)
else()
  set(KORVANE_PLATFORM_SOURCES
    src/platform/fork_state.cpp
    src/platform/console.cpp
    src/platform/file_size_signal.cpp
    src/platform/local_time_lock.cpp
    src/platform/log_host.cpp
    src/platform/properties_host.cpp
    src/platform/thread_id.cpp)
  set(KORVANE_PLATFORM_LIBRARIES)
endif()
