# Precompiled headers: a library parses its common Qt and JSON headers once instead of in every
# source (a third of a library source's compile time). Tests gain nothing from them: each is one
# source, and loading a shared set costs what parsing saves.
option(SOLVANE_PCH "Precompile the common headers" ON)

function(solvane_precompile target header)
  if(SOLVANE_PCH)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled/${header})
  endif()
endfunction()
