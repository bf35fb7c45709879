#!/usr/bin/env bash
# The Debian package as `make deb` makes it, built from the build tree into a scratch folder and
# checked: its control fields and files, lintian without an error, stripped programs that report
# the build's version, and the systemd unit verified in a scratch root it was unpacked into.
#   deb_test.sh <build dir> <version>
set -euo pipefail

build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" || {
    cat "$scratch/cpack.log"
    fail "cpack"
}
deb=$scratch/korvelund-lua_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: $(ls "$scratch")"
ls "$scratch"/korvelund-lua-dbgsym_"$version"_*.ddeb >/dev/null || fail "no -dbgsym package of the debug symbols"

info=$(dpkg-deb --info "$deb")
grep -qx " Package: korvelund-lua" <<<"$info" || fail "package name: $info"
grep -qx " Version: $version" <<<"$info" || fail "version: $info"
# Computed by dpkg-shlibdeps from the programs' libraries.
for library in libc6 liblua5.1-0 libsqlite3-0 libssl3; do
    grep -q "^ Depends:.*\b$library\b" <<<"$info" || fail "no dependency on $library: $info"
done
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)
[ "$conffiles" = $'/etc/korvelund-lua/config.yml\n/etc/korvelund-lua/manifest.json\n/etc/korvelund-lua/environment' ] ||
    fail "conffiles: $conffiles"

contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
for path in ./usr/bin/korvelund-lua ./usr/bin/korvelund-ctl \
    ./etc/korvelund-lua/config.yml ./etc/korvelund-lua/manifest.json ./etc/korvelund-lua/environment \
    ./lib/systemd/system/korvelund-lua.service \
    ./usr/share/man/man8/korvelund-lua.8.gz ./usr/share/man/man1/korvelund-ctl.1.gz \
    ./usr/share/bash-completion/completions/korvelund-ctl \
    ./usr/share/doc/korvelund-lua/README.md ./usr/share/doc/korvelund-lua/docs/operations.md \
    ./usr/share/doc/korvelund-lua/copyright ./usr/share/doc/korvelund-lua/changelog.gz; do
    grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
done
! grep -qE "korvelund-(devhub|load)" <<<"$contents" || fail "the development hub or the load tool is in the package"
! grep -qvE '^\./(etc|lib|usr)/' <<<"$contents" || fail "files outside /etc, /lib and /usr: $(grep -vE '^\./(etc|lib|usr)/' <<<"$contents")"

lintian_out=$(lintian "$deb" 2>&1 || true)
! grep -q "^E: " <<<"$lintian_out" || fail "lintian: $lintian_out"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for program in korvelund-lua korvelund-ctl; do
    ! readelf -S "$root/usr/bin/$program" | grep -q "\.debug_info" || fail "$program is not stripped"
done
size=$(stat -c %s "$root/usr/bin/korvelund-lua")
[ "$size" -lt $((15 * 1024 * 1024)) ] || fail "korvelund-lua is $size bytes, over 15 MB"
[ "$("$root/usr/bin/korvelund-lua" --version)" = "$("$build/korvelund-lua" --version)" ] ||
    fail "the packaged service reports another version than the build"

# The unit is verified in the scratch root beside the system's own units, which it refers to
# (multi-user.target, network-online.target); its ExecStart must be the packaged program.
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze verify: systemd-analyze is not installed"
    exit 0
fi
mkdir -p "$root/lib/systemd/system"
cp -an /lib/systemd/system/. "$root/lib/systemd/system/"
verify=$(systemd-analyze verify --man=no --root="$root" /lib/systemd/system/korvelund-lua.service 2>&1) ||
    fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify warns: $verify"
echo "deb: $(basename "$deb"), $size-byte service, lintian: ${lintian_out:-clean}"
