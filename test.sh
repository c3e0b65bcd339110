#!/usr/bin/env bash
# Sets up, builds and runs every test of Telvana:
#   1. installs missing Debian packages,
#   2. configures and builds build/ and runs all tests with CTest,
#   3. builds build-asan/ with AddressSanitizer + UndefinedBehaviorSanitizer and
#      runs the unit tests and the robustness sweeps again there,
#   4. builds the fuzz targets with clang and runs each for a few seconds,
#   5. with TELVANA_TSAN=1 only: builds the tests of the threaded media
#      filters, outputs and kernel with ThreadSanitizer and runs them.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

tools/install-deps.sh

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== unit and robustness tests under AddressSanitizer + UndefinedBehaviorSanitizer"
# Only the unit and robustness tests and what they run or load are built here; line tables (-g1)
# are enough for the sanitizers' stack traces and keep the build fast.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTELVANA_SANITIZE=ON \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
cmake --build build-asan -j "$jobs" --target unit_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest -L 'unit|robustness' --output-on-failure -j "$jobs" --timeout 900)

echo "== fuzz smoke"
tools/fuzz.sh all "${TELVANA_FUZZ_SECONDS:-5}"

if [[ ${TELVANA_TSAN:-0} == 1 ]]; then
    echo "== threaded filters, outputs and kernel under ThreadSanitizer"
    # Qt is not instrumented, so the widget test (Qt's own paint threads)
    # stays out; libavcodec runs single-threaded in the decoder.
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
        -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
        -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread
    cmake --build build-tsan -j "$jobs" --target tsgen decorra decorra_decorra_intake_test decorra_decorra_output_test \
        osdrel_osdrel_test platform_graph_test platform_video_test platform_video_sample_sink_test \
        platform_audio_test platform_audio_sample_sinks_test \
        korvex_kernel_threads_test korvex_kernel_frame_test korvex_timeshift_test korvex_stream_player_test \
        korvex_tsp_player_test korvex_recorder_test korvex_viewer_test korvex_viewer_modules_test \
        korvex_epg_host_test korvex_epg_scan_test korvex_teletext_host_test korvex_live_link_test \
        korvex_picture_files_test
    (cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest -L unit -E '^VideoWidget\.' --output-on-failure -j "$jobs" --timeout 600)
fi
