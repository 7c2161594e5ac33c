# Precompiled headers: a library parses its common Qt and JSON headers once instead of in every
# source, and all tests that link the same libraries share one. Half of a test's compile time
# was reading those headers.
option(SOLVANE_PCH "Precompile the common headers" ON)

function(solvane_precompile target header)
  if(SOLVANE_PCH)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled/${header})
  endif()
endfunction()

# Tests whose links (and so compile flags) are the same reuse the first one's headers.
function(solvane_precompile_test target header key)
  if(NOT SOLVANE_PCH)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "solvane_pch_${key}" _holder)
  get_property(_first GLOBAL PROPERTY ${_holder})
  if(_first)
    target_precompile_headers(${target} REUSE_FROM ${_first})
  else()
    solvane_precompile(${target} ${header})
    set_property(GLOBAL PROPERTY ${_holder} ${target})
  endif()
endfunction()
