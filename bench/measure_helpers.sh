# Shared by the benchmarks that time work over a set of font files (describe_fonts.sh,
# list_path.sh, scaling.sh) and, through service_helpers.sh, by all that talk to the service:
# medians, timing without a subshell, the fc-scan and cat references over a file list, and the
# counts a run is checked with. Sourced, not run; the caller sets `set -euo pipefail` and
# LC_ALL=C first. The references read the NUL-separated list $work/files0.

# shellcheck shell=bash

median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Wall-clock seconds of one command, into the variable named by $1 (no subshell around it).
timed() {
  local -n into=$1
  shift
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  # shellcheck disable=SC2034 # a name reference: this sets the caller's variable
  into=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
}

# fc-scan reports an unreadable file in its exit status; that is the corpus, not a failure.
# shellcheck disable=SC2154 # $work is the caller's
run_fcscan() { xargs -0 -a "$work/files0" fc-scan -- >/dev/null 2>&1 || true; }
# shellcheck disable=SC2154 # $work is the caller's
run_cat() { xargs -0 -a "$work/files0" cat -- >/dev/null; }

# Faces in the files of the NUL-separated list $1, read from their headers: a collection
# ("ttcf") counts its fonts, a single TrueType or OpenType file one; anything else (not a font,
# unreadable) none.
count_faces() {
  perl -e '
    local $/ = "\0";
    my $n = 0;
    while (my $f = <STDIN>) {
      chomp $f;
      open(my $h, "<:raw", $f) or next;
      read($h, my $b, 12) == 12 or next;
      my $tag = substr($b, 0, 4);
      if ($tag eq "ttcf") { $n += unpack("N", substr($b, 8, 4)) }
      elsif ($tag eq "\0\1\0\0" || $tag eq "OTTO" || $tag eq "true") { $n += 1 }
    }
    print "$n\n";' <"$1"
}

# Records in the JSON array in file $1 (objects at its top level); "not an array" when the text
# is not one.
count_records() {
  perl -e '
    local $/;
    my $t = <STDIN>;
    $t =~ s/"(?:[^"\\]|\\.)*"/""/gs;   # strings cannot hold brackets that count
    $t =~ s/\s+//g;
    if ($t =~ /,[\]\}]|[\[\{],|,,/) { print "not an array\n"; exit 0 }   # a comma with no element
    if ($t !~ /^\[.*\]$/s) { print "not an array\n"; exit 0 }
    my ($depth, $n, $bad, $closed) = (0, 0, 0, 0);
    for my $c (split //, $t) {
      if ($c eq "[" || $c eq "{") { $bad = 1 if $closed; $n++ if $c eq "{" && $depth == 1; $depth++ }
      elsif ($c eq "]" || $c eq "}") { $depth--; $bad = 1 if $depth < 0; $closed = 1 if $depth == 0 }
      elsif ($depth == 1 && $c ne ",") { $bad = 1 }   # a top-level element that is no object
      elsif ($depth == 0) { $bad = 1 }
    }
    print(($bad || $depth != 0) ? "not an array\n" : "$n\n");' <"$1"
}
