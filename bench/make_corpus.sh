#!/usr/bin/env bash
# Builds a large font library out of the fonts installed on this machine, laid out as a font
# manager keeps one: first letter / family / set / file, every file under a name of its own.
#
#   bench/make_corpus.sh OUT_DIR N
#
# OUT_DIR is the library's folder; it must lie outside the repository (the benchmarks put it under
# ${TMPDIR:-/var/tmp}). N is the number of files (1000, 5000, 20000 and 50000 for
# bench/scaling.sh; any whole number from 1 works). Settings, from the environment: FONT_DIR
# (/usr/share/fonts), the fonts to draw from: every *.ttf, *.ttc and *.otf file (any letter case),
# the files the service's folder walk lists.
#
# The sources are taken in a fixed shuffled order (by the MD5 of their path), so that every size
# holds the same mixture of small Latin faces and large collections; once all have been used, the
# next set starts again from the first, under new names:
#   OUT_DIR/N/NotoSans/set-03/NotoSans-Bold.s03.ttf
# Files are hard links to the installed fonts when OUT_DIR is on the same file system: distinct
# names and directory entries, the same bytes (and the same page cache). When linking fails they
# are copied, and only if the free space allows it.
#
# Idempotent: a library of the right size made by this script is reused as it is; one of another
# size, or left half-made, is removed and made again. A folder that this script did not make is
# never touched. Prints the library's folder on standard output.
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 2 ]]; then
  echo "usage: $0 OUT_DIR N" >&2
  exit 2
fi
out=$1
count=$2
font_dir=${FONT_DIR:-/usr/share/fonts}
if ! [[ "$count" =~ ^[1-9][0-9]*$ ]]; then
  echo "corpus: N must be a whole number from 1" >&2
  exit 2
fi
for tool in find sort perl df stat awk; do
  command -v "$tool" >/dev/null || { echo "corpus: $tool is missing" >&2; exit 1; }
done
[[ -d "$font_dir" ]] || { echo "corpus: no folder $font_dir" >&2; exit 1; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd -P)
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd -P)/$(basename "$out")
case "$out/" in
  "$repo"/*) echo "corpus: $out lies inside the repository; put it elsewhere (e.g. /var/tmp)" >&2; exit 2 ;;
esac

# Marks a folder as made here; "complete" carries the size and the sources it was made from.
stamp=$out/.tavro-corpus
done_mark=$out/.tavro-corpus-complete

sources=$(mktemp "${TMPDIR:-/tmp}/tavro-corpus.XXXXXX")
trap 'rm -f "$sources"' EXIT
find "$font_dir" -type f \( -iname '*.ttf' -o -iname '*.ttc' -o -iname '*.otf' \) -print0 |
  sort -z >"$sources"
source_count=$(tr -cd '\0' <"$sources" | wc -c)
((source_count > 0)) || { echo "corpus: no font files under $font_dir" >&2; exit 1; }
signature="files=$count sources=$source_count from=$font_dir list=$(md5sum <"$sources" | awk '{print $1}')"

if [[ -e "$out" ]]; then
  if [[ -f "$done_mark" && "$(cat "$done_mark")" == "$signature" ]]; then
    have=$(find "$out" -type f \( -iname '*.ttf' -o -iname '*.ttc' -o -iname '*.otf' \) | wc -l)
    if ((have == count)); then
      echo "corpus: reusing $out ($count files)" >&2
      echo "$out"
      exit 0
    fi
  fi
  if [[ ! -f "$stamp" ]]; then
    if [[ -d "$out" && -z "$(ls -A "$out")" ]]; then
      rmdir "$out"
    else
      echo "corpus: $out exists and was not made by this script; choose another folder" >&2
      exit 1
    fi
  else
    echo "corpus: $out is of another size or half-made; making it again" >&2
    rm -rf -- "$out"
  fi
fi

# Room: a link costs a directory entry, a folder a block; copies cost their bytes.
avail_kib=$(df -Pk "$(dirname "$out")" | awk 'NR == 2 { print $4 }')
need_link_kib=$((count / 4 + count * 2 + 10240)) # entries + at most one 4 KiB folder per 2 files + 10 MiB
if ((avail_kib < need_link_kib)); then
  echo "corpus: only $((avail_kib / 1024)) MiB free on $(dirname "$out"); even links need ~$((need_link_kib / 1024)) MiB" >&2
  exit 1
fi
mkdir -p "$out"
: >"$stamp"

echo "corpus: making $count files under $out from $source_count fonts in $font_dir" >&2
# The plan and the work in one pass: link, or copy once linking has failed and there is room.
perl -e '
  use strict; use warnings;
  use Digest::MD5 qw(md5_hex);
  use File::Copy qw(copy);
  use File::Path qw(make_path);
  my ($out, $count, $avail_kib) = @ARGV;
  local $/ = "\0";
  my @src = map { chomp; $_ } <STDIN>;
  @src = map { $_->[1] } sort { $a->[0] cmp $b->[0] } map { [md5_hex($_), $_] } @src;
  my $n_src = @src;
  my ($links, $copies, $copied_bytes, $linking) = (0, 0, 0, 1);
  my $reserve = 1024 * 1024 * 1024;   # leave 1 GiB free when copying
  my $room = $avail_kib * 1024 - $reserve;
  my (%made_dir, %taken);
  for my $i (0 .. $count - 1) {
    my $f = $src[$i % $n_src];
    my $set = int($i / $n_src);
    my ($base) = $f =~ m{([^/]+)$};
    my ($stem, $ext) = $base =~ /^(.*?)(\.[^.]+)?$/;
    $ext //= "";
    my $family = $stem;
    $family =~ s/[-_ ,\[].*$//;          # "NotoSans-Bold" -> "NotoSans"
    $family = $stem if $family eq "";
    my $first = uc substr($family, 0, 1);
    $first = "0-9" if $first =~ /[0-9]/;
    $first = "other" if $first !~ /^[A-Z]$|^0-9$/;
    my $dir = sprintf("%s/%s/%s/set-%02d", $out, $first, $family, $set);
    my $name = sprintf("%s.s%02d%s", $stem, $set, lc $ext);
    my $path = "$dir/$name";
    my $k = 1;
    while ($taken{$path}) { $path = sprintf("%s/%s.s%02d-%d%s", $dir, $stem, $set, ++$k, lc $ext) }
    $taken{$path} = 1;
    unless ($made_dir{$dir}++) { make_path($dir) }
    if ($linking && link($f, $path)) { $links++; next }
    if ($linking) {
      print STDERR "corpus: cannot link $f into $out ($!); copying instead\n";
      $linking = 0;
    }
    my $size = -s $f;
    if ($copied_bytes + $size > $room) {
      printf STDERR "corpus: out of room after %d copies (%.0f MiB); stopping\n", $copies, $copied_bytes / 1048576;
      exit 1;
    }
    copy($f, $path) or die "corpus: copy $f to $path: $!\n";
    $copies++;
    $copied_bytes += $size;
  }
  printf STDERR "corpus: %d hard links, %d copies (%.0f MiB) in %d folders\n",
    $links, $copies, $copied_bytes / 1048576, scalar(keys %made_dir);
' "$out" "$count" "$avail_kib" <"$sources"

have=$(find "$out" -type f \( -iname '*.ttf' -o -iname '*.ttc' -o -iname '*.otf' \) | wc -l)
if ((have != count)); then
  echo "corpus: $out holds $have font files, not $count" >&2
  exit 1
fi
printf '%s' "$signature" >"$done_mark"
echo "$out"
