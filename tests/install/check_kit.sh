# Shared by the kit and package tests (sourced, not run): checks the
# development kit installed in the tree at ROOT (the prefix as it sits on
# disk, perhaps moved from where it was installed for), builds the example
# service against it by its CMake package and by pkg-config, and runs each
# build in the tree's sandbox, called by the tree's binq.
# Needs $tmp (a scratch folder), $src (the source tree) and $cxx (the compiler).
check_kit() {
    root=$1
    # The architecture's own library folder where it has one.
    lib=lib/$("$cxx" -print-multiarch 2>/dev/null || true)
    [ -f "$root/$lib/pkgconfig/binq.pc" ] || lib=lib
    for file in $lib/libbinq_platform.a $lib/libbinq_service.a $lib/libbinq_base.a $lib/libbinq_wire.a \
        $lib/cmake/binq/binqConfig.cmake $lib/cmake/binq/binqConfigVersion.cmake $lib/pkgconfig/binq.pc \
        include/binq/platform/Parcel.h include/binq/service/ServiceHost.h include/binq/base/Readiness.h; do
        [ -f "$root/$file" ] || { echo "FAIL: kit file $file is not installed" >&2; return 1; }
    done
    # Relocatable: nothing in the package files names where they were put.
    if grep -rl "$root\|/opt/\|/usr/" "$root/$lib/cmake/binq" "$root/$lib/pkgconfig"; then
        echo "FAIL: an absolute path is baked into the files above" >&2
        return 1
    fi
    # The public headers need nothing that is not installed beside them.
    (cd "$root/include/binq" && find . -name '*.h' | sed 's|^\./\(.*\)|#include "\1"|') >"$tmp/all.cpp"
    "$cxx" -std=c++20 -fsyntax-only -I"$root/include/binq" "$tmp/all.cpp"

    rm -rf "$tmp/by-cmake"
    cmake -S "$src/examples/counter" -B "$tmp/by-cmake" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_PREFIX_PATH="$root" >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; return 1; }
    cmake --build "$tmp/by-cmake" >>"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; return 1; }
    # shellcheck disable=SC2046
    "$cxx" -std=c++20 -o "$tmp/by-pkg-config" "$src/examples/counter/main.cpp" "$src/examples/counter/CounterService.cpp" \
        $(PKG_CONFIG_PATH="$root/$lib/pkgconfig" pkg-config --cflags --libs binq)

    # Additions reach the total whichever pool thread answers; a call that
    # would overflow it is refused and changes nothing; a greeting is a
    # string and a count; an unknown code is the library's to refuse.
    cat >"$tmp/expected" <<'END'
Found 1 services:
0	kit.counter: [example.ICounter]
Result: Parcel(4 bytes, 0 objects)
  0x00000000: 00000028                            '(...'
Result: Parcel(4 bytes, 0 objects)
  0x00000000: 0000002a                            '*...'
Result: Parcel(status -22 bad value, 0 bytes, 0 objects)
Result: Parcel(4 bytes, 0 objects)
  0x00000000: 0000002a                            '*...'
Result: Parcel(32 bytes, 0 objects)
  0x00000000: 0000000b 00650048 006c006c 002c006f '....H.e.l.l.o.,.'
  0x00000010: 00410020 00610064 00000021 00000001 ' .A.d.a.!.......'
s16 "Hello, Ada!"
i32 2
Result: Parcel(status -56 unknown transaction, 0 bytes, 0 objects)
END
    for service in "$tmp/by-cmake/counter-service" "$tmp/by-pkg-config"; do
        # A bare environment but for the sanitizers' settings, so that
        # nothing outside the tree is found.
        env -i PATH=/usr/bin:/bin ${ASAN_OPTIONS+"ASAN_OPTIONS=$ASAN_OPTIONS"} \
            ${LSAN_OPTIONS+"LSAN_OPTIONS=$LSAN_OPTIONS"} ${UBSAN_OPTIONS+"UBSAN_OPTIONS=$UBSAN_OPTIONS"} \
            "$root/bin/binq-sandbox" --fixture-args "$service" --name kit.counter ';' -- sh -c '
                binq list
                binq call kit.counter 1 i32 40
                binq call kit.counter 1 i32 2
                binq call kit.counter 1 i32 2147483647
                binq call kit.counter 2
                binq call kit.counter 3 s16 Ada
                binq call kit.counter 3 s16 Ada | binq-decode s16 i32
                binq call kit.counter 9' >"$tmp/answered" || { echo "FAIL: $service in the sandbox" >&2; return 1; }
        diff -u "$tmp/expected" "$tmp/answered" || { echo "FAIL: $service answered otherwise" >&2; return 1; }
    done
}
