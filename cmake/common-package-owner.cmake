# Run by cpack after it has made a tarball or a zip (CPACK_POST_BUILD_SCRIPTS):
# makes root (0/0) the owner of every entry, which cpack takes from its
# scratch files and so from whoever runs it, so that a package made by a
# user says nothing of who made it, unpacks as root's wherever root unpacks
# it, and is the very same bytes as one made by root. A tarball is
# unpacked, its headers given uid and gid 0 and user and group root (and
# any extended header those records), and packed again (gzip -n: no name
# or time); a zip has its ids in the Unix extra field of each entry, twice
# (its local and its central header), set to 0 in place. Perl and gzip are
# on every Debian system.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    set(kind tar)
  elseif(package MATCHES "\\.zip$")
    set(kind zip)
  else()
    continue()
  endif()
  execute_process(
    COMMAND perl -e [[
      use strict;
      my ($kind, $f) = @ARGV;
      if ($kind eq 'tar') {
        open(my $in, '-|', 'gzip', '-dc', '--', $f) or die "$f: $!";
        binmode $in; local $/; my $d = <$in>;
        close $in or die "$f: gzip -d failed\n";
        my $out = '';
        # One header block, then its data in blocks of 512; two zero blocks end it.
        for (my $at = 0; $at + 512 <= length $d;) {
          my $h = substr($d, $at, 512);
          if ($h eq "\0" x 512) { $out .= substr($d, $at); last; }
          my $size = oct(unpack('Z*', substr($h, 124, 12)));
          my $type = substr($h, 156, 1);
          my $data = substr($d, $at + 512, $size);
          $at += 512 + 512 * int(($size + 511) / 512);
          if ($type eq 'x' || $type eq 'g') {
            # Extended records "LEN KEY=VALUE\n": those of the owner go.
            my ($kept, $rest) = ('', $data);
            while ($rest =~ /^(\d+) /) {
              my $record = substr($rest, 0, $1, '');
              $kept .= $record unless $record =~ /^\d+ (uid|gid|uname|gname)=/;
            }
            next if $kept eq '';
            $data = $kept; $size = length $data;
            substr($h, 124, 12) = sprintf('%011o', $size) . "\0";
          }
          substr($h, 108, 8) = sprintf('%07o', 0) . "\0";
          substr($h, 116, 8) = sprintf('%07o', 0) . "\0";
          if (substr($h, 257, 5) eq 'ustar') {
            substr($h, 265, 32) = pack('a32', 'root');
            substr($h, 297, 32) = pack('a32', 'root');
          }
          substr($h, 148, 8) = ' ' x 8;
          substr($h, 148, 8) = sprintf('%06o', unpack('%32C*', $h)) . "\0 ";
          $out .= $h . $data . ("\0" x ((512 - $size % 512) % 512));
        }
        open(my $gz, '|-', 'sh', '-c', 'exec gzip -9n > "$0"', "$f.new") or die "$f: $!";
        binmode $gz; print $gz $out or die; close $gz or die "$f: gzip failed\n";
        rename("$f.new", $f) or die "$f: $!";
      } else {
        open(my $h, '+<:raw', $f) or die "$f: $!"; local $/; my $d = <$h>;
        # The end of the central directory, then each central header and
        # the local header it names.
        my $end = rindex($d, "PK\5\6");
        die "$f: not a zip\n" if $end < 0;
        my ($count, $at) = unpack('v x4 V', substr($d, $end + 10, 10));
        # Zeroes the ids of the Unix extra field ('ux') among LEN bytes of extra fields at FROM.
        my $zero = sub {
          my ($from, $len) = @_;
          for (my $e = $from; $e + 4 <= $from + $len;) {
            my ($id, $n) = unpack('v v', substr($d, $e, 4));
            if ($id == 0x7875) {
              my $p = $e + 5;
              for (1 .. 2) {
                my $w = ord(substr($d, $p, 1));
                substr($d, $p + 1, $w) = "\0" x $w;
                $p += 1 + $w;
              }
            }
            $e += 4 + $n;
          }
        };
        for (1 .. $count) {
          die "$f: a central header is not where it should be\n" unless substr($d, $at, 4) eq "PK\1\2";
          my ($name, $extra, $comment) = unpack('v v v', substr($d, $at + 28, 6));
          my $local = unpack('V', substr($d, $at + 42, 4));
          $zero->($at + 46 + $name, $extra);
          die "$f: a local header is not where it should be\n" unless substr($d, $local, 4) eq "PK\3\4";
          my ($lname, $lextra) = unpack('v v', substr($d, $local + 26, 4));
          $zero->($local + 30 + $lname, $lextra);
          $at += 46 + $name + $extra + $comment;
        }
        seek($h, 0, 0) or die; print $h $d or die; close $h or die "$f: $!";
      }
    ]] ${kind} ${package}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not make root the owner of what ${package} holds")
  endif()
endforeach()
