#!/usr/bin/env bash
# Archive benchmark: listing a zip of 100,000 members against `unzip -l`,
# extracting a 1 GiB zip against `unzip`, extracting 70,000 small files
# from a zip and from a tar against `unzip` and `tar`, and listing a 1 GiB zip
# of 2,048 members of 512 KiB with its pages dropped from the cache first
# against `unzip -l`, and viewing the first, the middle and the last member
# of zips of 100,000 and 1,000,000 members, each on a new version, and the
# last once more, against `unzip -p` (time, and the bytes each read: the
# host's read count, unzip's reads traced), all through the built `quarn
# --serve` (the same path the interface uses). Prints the times and the
# ratios (quarn / reference; below 1 means quarn is faster).
#
#   bench/archive.sh [path/to/quarn]     (default: build/quarn)
#   RUNS=5 GIB=1 SMALL_FILES=70000 bench/archive.sh
#   ROWS="small" bench/archive.sh        (rows: list big small large view)
#   ROWS=view VIEW_MEMBERS=100000 bench/archive.sh   (the view rows' archive sizes)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/quarn}"
runs="${RUNS:-3}"
gib="${GIB:-1}"
small_files="${SMALL_FILES:-70000}"
view_members="${VIEW_MEMBERS:-100000 1000000}"
rows=" ${ROWS:-list big small large view} "
row() { [[ "$rows" == *" $1 "* ]]; }
[ -x "$bin" ] || { echo "build quarn first: $bin" >&2; exit 1; }
for tool in unzip zip tar curl python3 strace; do command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }; done

source "$root/bench/serve_lib.sh"
bench_start_serve "$bin"
calc() { python3 -c "print($1)"; }
best() { sort -g | head -1; }

echo "== fixtures in $work"
{ row list || row view; } && python3 - "$work/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(100000):
        z.writestr('dir%03d/file%06d.txt' % (i % 500, i), b'x' * (i % 64))
PY
if row big; then
mkdir -p "$work/src"
# Random bytes that do not compress (896 MiB per GiB) and log text that
# compresses well (512 MiB per GiB): the zip comes to about GIB GiB.
rnd=$((gib * 896 / 8)); txt=$((gib * 512 / 8))
for i in $(seq 1 8); do
  head -c $((rnd * 1024 * 1024)) /dev/urandom > "$work/src/random$i.bin"
  python3 -c "
import sys
line = b''.join(b'%08d some log text for a compressible file\\n' % n for n in range(20000))
with open(sys.argv[1], 'wb') as f:
    left = int(sys.argv[2])
    while left > 0:
        f.write(line[:left]); left -= len(line)
" "$work/src/text$i.log" $((txt * 1024 * 1024))
done
(cd "$work/src" && zip -q -r -6 "$work/big.zip" .)
fi
if row small; then
  # Small files of 25 to 2,400 bytes of text in 70 folders, zipped by zip
  # (deflated, as it does by default) and tarred by tar.
  python3 - "$work/small" "$small_files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, 'd%02d' % (i % 70))
    if i < 70: os.makedirs(d)
    with open(os.path.join(d, 'f%06d.txt' % i), 'wb') as f:
        f.write((b'line %d of a small file\n' % i) * (1 + i % 80))
PY
  (cd "$work/small" && zip -q -r "$work/small.zip" . && tar -cf "$work/small.tar" .)
  rm -rf "$work/small"
fi
# 2,048 stored members of 512 KiB of random bytes: 1 GiB whose listing needs
# only the directory at its end and a local header every 512 KiB.
row large && python3 - "$work/large.zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(2048):
        z.writestr('large/member%04d.bin' % i, os.urandom(512 * 1024))
PY
for f in "$work"/*.zip "$work"/*.tar; do [ -e "$f" ] && printf '   %s bytes  %s\n' "$(stat -c %s "$f")" "$f"; done; true

if row list; then
echo "== listing a zip of 100,000 members (best of $runs)"
ours=(); ref=()
for r in $(seq "$runs"); do
  touch "$work/many.zip"  # a new version: quarn indexes it again
  t0=$(bench_now); bench_invoke "{\"cmd\":\"archive_list\",\"args\":{\"path\":\"$work/many.zip\"}}" >/dev/null; t1=$(bench_now)
  ours+=("$(calc "$t1 - $t0")")
  t0=$(bench_now); unzip -l "$work/many.zip" >/dev/null; t1=$(bench_now)
  ref+=("$(calc "$t1 - $t0")")
done
list_q=$(printf '%s\n' "${ours[@]}" | best); list_u=$(printf '%s\n' "${ref[@]}" | best)
printf '   quarn archive_list  %.3f s\n   unzip -l            %.3f s\n   ratio               %.2f\n' \
  "$list_q" "$list_u" "$(calc "$list_q / $list_u")"
dirs=()
for r in $(seq "$runs"); do
  t0=$(bench_now); bench_invoke "{\"cmd\":\"archive_list_dir\",\"args\":{\"path\":\"$work/many.zip\",\"innerPath\":\"dir007\"}}" >/dev/null; t1=$(bench_now)
  dirs+=("$(calc "$t1 - $t0")")
done
printf '   (cached archive_list_dir of one folder: %.3f s)\n' "$(printf '%s\n' "${dirs[@]}" | best)"
fi

if row big; then
echo "== extracting a ${gib} GiB zip (best of $runs)"
ours=(); ref=()
for r in $(seq "$runs"); do
  rm -rf "$work/out-q" "$work/out-u"; sync
  t0=$(bench_now); bench_invoke "{\"cmd\":\"archive_extract\",\"args\":{\"archivePath\":\"$work/big.zip\",\"targetDir\":\"$work/out-q\"}}" >/dev/null; t1=$(bench_now)
  ours+=("$(calc "$t1 - $t0")")
  t0=$(bench_now); unzip -q "$work/big.zip" -d "$work/out-u"; t1=$(bench_now)
  ref+=("$(calc "$t1 - $t0")")
done
diff -r "$work/out-q" "$work/out-u" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
ext_q=$(printf '%s\n' "${ours[@]}" | best); ext_u=$(printf '%s\n' "${ref[@]}" | best)
printf '   quarn archive_extract %.3f s\n   unzip                 %.3f s\n   ratio                 %.2f\n' \
  "$ext_q" "$ext_u" "$(calc "$ext_q / $ext_u")"
fi

if row small; then
echo "== extracting ${small_files} small files (best of $runs)"
for kind in zip tar; do
  ours=(); ref=()
  for r in $(seq "$runs"); do
    rm -rf "$work/out-q" "$work/out-r"; sync
    t0=$(bench_now); bench_invoke "{\"cmd\":\"archive_extract\",\"args\":{\"archivePath\":\"$work/small.$kind\",\"targetDir\":\"$work/out-q\"}}" >/dev/null; t1=$(bench_now)
    ours+=("$(calc "$t1 - $t0")")
    sync
    if [ "$kind" = zip ]; then
      t0=$(bench_now); unzip -q "$work/small.zip" -d "$work/out-r"; t1=$(bench_now)
    else
      mkdir "$work/out-r"; t0=$(bench_now); tar -xf "$work/small.tar" -C "$work/out-r"; t1=$(bench_now)
    fi
    ref+=("$(calc "$t1 - $t0")")
  done
  diff -r "$work/out-q" "$work/out-r" >/dev/null || { echo "extracted trees differ ($kind)" >&2; exit 1; }
  [ "$(find "$work/out-q" -type f | wc -l)" = "$small_files" ] || { echo "not every file extracted ($kind)" >&2; exit 1; }
  q=$(printf '%s\n' "${ours[@]}" | best); u=$(printf '%s\n' "${ref[@]}" | best)
  [ "$kind" = zip ] && name=unzip || name="tar -x"
  printf '   quarn archive_extract (%s) %.3f s\n   %-27s %.3f s\n   ratio                       %.2f\n' \
    "$kind" "$q" "$name" "$u" "$(calc "$q / $u")"
done
rm -rf "$work/out-q" "$work/out-r"
fi

if row large; then
echo "== listing a 1 GiB zip of 2,048 members of 512 KiB, its pages dropped first (median of $runs)"
# The file's pages leave the cache (posix_fadvise; nothing else on the
# machine is dropped), so each listing reads from the disk.
drop() { sync "$1"; python3 -c 'import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours=(); ref=()
for r in $(seq "$runs"); do
  touch "$work/large.zip"  # a new version: quarn indexes it again
  drop "$work/large.zip"
  t0=$(bench_now); bench_invoke "{\"cmd\":\"archive_list\",\"args\":{\"path\":\"$work/large.zip\"}}" >/dev/null; t1=$(bench_now)
  ours+=("$(calc "$t1 - $t0")")
  drop "$work/large.zip"
  t0=$(bench_now); unzip -l "$work/large.zip" >/dev/null; t1=$(bench_now)
  ref+=("$(calc "$t1 - $t0")")
done
large_q=$(printf '%s\n' "${ours[@]}" | median); large_u=$(printf '%s\n' "${ref[@]}" | median)
printf '   quarn archive_list  %.3f s\n   unzip -l            %.3f s\n   ratio               %.2f\n' \
  "$large_q" "$large_u" "$(calc "$large_q / $large_u")"
fi

if row view; then
# Views of the first, the middle and the last member of zips of 100,000 and
# 1,000,000 members, each on a new version of the archive (nothing of it
# cached: the view reads the directory, and the local headers up to its
# member), and the last member once more (a second view reads neither),
# against `unzip -p` of the same member. Bytes: the host's own read count
# (rchar) around each request; unzip's reads (read, pread) traced. Times: the
# request as curl counts it (a request to the running host, without starting
# curl, which costs about as much as unzip's whole run); unzip's whole run.
rchar() { awk '/^rchar:/ { print $2 }' "/proc/$serve_pid/io"; }
unzip_bytes() {
  strace -f -qq -e trace=read,pread64,readv,preadv -e signal=none -o "$work/unzip.trace" \
    unzip -p "$1" "$2" >/dev/null
  awk -F'= ' '/= [0-9]+$/ { n += $NF } END { print n + 0 }' "$work/unzip.trace"
}
view() {
  local b0 t b1
  b0=$(rchar)
  t=$("${bench_run[@]}" curl -sS -o "$work/reply" -w '%{time_total}' -X POST -H "x-quarn-ipc-token: $bench_token" \
    -H 'Content-Type: application/json' --data-binary \
    "{\"cmd\":\"archive_read_hex\",\"args\":{\"archivePath\":\"$1\",\"entryPath\":\"$2\",\"offset\":0,\"length\":1024}}" \
    "$bench_base/ipc/invoke")
  b1=$(rchar)
  [ "$(head -c 10 "$work/reply")" = '{"ok":true' ] || { echo "quarn failed: $(head -c 300 "$work/reply")" >&2; exit 1; }
  echo "$t $((b1 - b0))"
}
bestof() { printf '%s\n' $1 | best; }
for members in $view_members; do
  zip="$work/view-$members.zip"
  [ "$members" = 100000 ] && zip="$work/many.zip"
  [ -e "$zip" ] || python3 - "$zip" "$members" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr('dir%03d/file%06d.txt' % (i % 500, i), b'x' * (i % 64))
PY
  name() { printf 'dir%03d/file%06d.txt' $(($1 % 500)) "$1"; }
  declare -A secs=() bytes=() useconds=()
  steps="first middle last"
  echo "== viewing members of a zip of $members members, each on a new version (best of $runs)"
  for r in $(seq "$runs"); do
    for step in $steps last-again; do
      case $step in first) i=0 ;; middle) i=$((members / 2)) ;; *) i=$((members - 1)) ;; esac
      [ "$step" = last-again ] || touch "$zip"  # a new version: nothing of it is cached
      read -r s b < <(view "$zip" "$(name "$i")")
      secs[$step]+="$s "; bytes[$step]=$b
    done
    for step in $steps; do
      case $step in first) i=0 ;; middle) i=$((members / 2)) ;; *) i=$((members - 1)) ;; esac
      t0=$(bench_now); unzip -p "$zip" "$(name "$i")" >/dev/null; t1=$(bench_now)
      useconds[$step]+="$(calc "$t1 - $t0") "
    done
  done
  printf '   %-11s %9s %14s %9s %14s %7s %7s\n' member quarn "quarn bytes" "unzip -p" "unzip bytes" "time x" "bytes x"
  for step in $steps last-again; do
    u=${step%-again}
    case $u in first) i=0 ;; middle) i=$((members / 2)) ;; *) i=$((members - 1)) ;; esac
    ub=$(unzip_bytes "$zip" "$(name "$i")")
    q=$(bestof "${secs[$step]}"); uq=$(bestof "${useconds[$u]}")
    printf '   %-11s %8.3fs %14d %8.3fs %14d %7.2f %7.2f\n' "$step" "$q" "${bytes[$step]}" "$uq" "$ub" \
      "$(calc "$q / $uq")" "$(calc "${bytes[$step]} / $ub")"
  done
  unset secs bytes useconds
done
fi
