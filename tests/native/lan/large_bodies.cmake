# Read by CTest after the discovered tests: the 512 MiB body cases take turns.
foreach(c ContentLengthAtTheLimit ContentLengthOneByteOver ChunkedAtTheLimit ChunkedOneByteOver)
  set_tests_properties("lan.server.ServerTest/ClipBodyLimit.IsExactly512MiBInBothFramings/${c}"
                       PROPERTIES RESOURCE_LOCK lan_large_bodies)
endforeach()
