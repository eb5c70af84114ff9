# The one clang-14 tree with AddressSanitizer and UBSan: scripts/fuzz builds its fuzz targets
# there and scripts/test --sanitize its tests, with the same flags, so neither build repeats
# the other's. Sourced by both.
sanitize_build=build-sanitize
sanitize_options=(-DTALLYPORT_SANITIZE=ON -DTALLYPORT_FUZZ=ON -DTALLYPORT_BENCH=OFF
                  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14)
