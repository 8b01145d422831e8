# Run by cpack after it has made a .deb (CPACK_POST_BUILD_SCRIPTS): gives
# every member of the package's ar archive mode 644, which cpack takes from
# its scratch files and so from the umask, so that a .deb made by hand under
# any umask is the very same bytes as one from tools/release. dpkg-dev, which
# the .deb needs anyway, brings perl.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(
    COMMAND perl -e [[
      my $f = shift; open(my $h, '+<:raw', $f) or die "$f: $!"; local $/; my $d = <$h>;
      die "$f: not an ar archive\n" unless substr($d, 0, 8) eq "!<arch>\n";
      for (my $at = 8; $at + 60 <= length $d;) {
        substr($d, $at + 40, 8) = sprintf('%-8s', '100644');
        my $size = substr($d, $at + 48, 10) + 0;
        $at += 60 + $size + $size % 2;
      }
      seek($h, 0, 0) or die; print $h $d or die; close $h or die "$f: $!";
    ]] ${deb}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not set the modes of the members of ${deb}")
  endif()
endforeach()
