# Debian's hardening flags for every target: stack protector, format checks,
# fortified C library calls, position-independent executables, read-only
# relocations bound at start-up, control-flow protection.
#
# The flags come from dpkg-buildflags (with every hardening feature turned
# on) when it is installed, so the build follows what Debian itself uses;
# without it the same set is written out here. Optimisation, debug and
# reproducibility flags in its answer are left to the build type.

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# The flags dpkg-buildflags gives for `variable` (CXXFLAGS, CPPFLAGS,
# LDFLAGS), without those that are not about hardening.
function(tvr_dpkg_buildflags variable result)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${TVR_DPKG_BUILDFLAGS} --get ${variable}
                  OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${text}")
  list(FILTER flags EXCLUDE REGEX "^-(O|g|ffile-prefix-map=|fdebug-prefix-map=|Wdate-time)")
  set(${result} ${flags} PARENT_SCOPE)
endfunction()

find_program(TVR_DPKG_BUILDFLAGS dpkg-buildflags)
if(TVR_DPKG_BUILDFLAGS)
  tvr_dpkg_buildflags(CXXFLAGS compile_flags)
  tvr_dpkg_buildflags(CPPFLAGS preprocessor_flags)
  tvr_dpkg_buildflags(LDFLAGS link_flags)
else()
  set(compile_flags -fstack-protector-strong -Wformat -Werror=format-security)
  set(preprocessor_flags -D_FORTIFY_SOURCE=2)
  set(link_flags -Wl,-z,relro -Wl,-z,now)
endif()

# Control-flow protection where the compiler and the target have it (older
# dpkg-buildflags leave it out).
if(NOT compile_flags MATCHES "-fcf-protection")
  check_cxx_compiler_flag(-fcf-protection TVR_HAS_CF_PROTECTION)
  if(TVR_HAS_CF_PROTECTION)
    list(APPEND compile_flags -fcf-protection)
  endif()
endif()

# _FORTIFY_SOURCE does nothing without optimisation (and glibc warns about
# that), and under the sanitizers it hides the calls their interceptors check
# more closely; it goes only into optimised builds without them.
set(fortify_flags ${preprocessor_flags})
list(FILTER fortify_flags INCLUDE REGEX "^-D_FORTIFY_SOURCE")
list(FILTER preprocessor_flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
if(NOT TVR_SANITIZE AND NOT TVR_FUZZ)
  foreach(flag IN LISTS fortify_flags)
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>)
  endforeach()
endif()

add_compile_options(${compile_flags} ${preprocessor_flags})
add_link_options(${link_flags})

# Executables are linked as PIE, not only compiled position-independent.
check_pie_supported(LANGUAGES C CXX)
list(JOIN compile_flags " " compile_text)
list(JOIN link_flags " " link_text)
message(STATUS "Hardening: ${compile_text} ${link_text}, PIE")
