# Precompiled headers: a library parses its common Qt and JSON headers once instead of in every
# source (a third of a library source's compile time). Tests share one set per kind (tests/).
option(SOLVANE_PCH "Precompile the common headers" ON)

function(solvane_precompile target header)
  if(SOLVANE_PCH)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled/${header})
  endif()
endfunction()
