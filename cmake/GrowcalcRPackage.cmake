# The R package's own copy of the model code, made from this build tree.
#
# The R package (r/) installs on a machine with R and a C++ compiler alone:
# its source tarball carries the code of libgrowcalc, libseedcalc and the
# batch engine, and its configure compiles that code with R's compilers into
# the package's shared object.  tools/build_r_package.py makes the tarball
# (`cmake --build BUILD --target r_package`, or the script itself); the
# manifest written here tells it what to copy: the sources of the targets
# below with their include directories and definitions, all made from the
# targets themselves at generate time.  The script adds the headers those
# sources include and the generated header and model table.
#
# GROWCALC_R_TARGETS holds every target whose code libgrowcalc_batch runs;
# a target missing here fails the R package's self-contained install.
set(GROWCALC_R_TARGETS seed_objs model_objs stemcut_core growcalc_batch)
set(GROWCALC_R_MANIFEST ${GROWCALC_GEN}/r_package/manifest.json)

set(manifest_targets)
foreach(target ${GROWCALC_R_TARGETS})
  set(p "$<TARGET_PROPERTY:${target},")
  string(APPEND manifest_targets
    "    {\"name\": \"${target}\", \"dir\": \"${p}SOURCE_DIR>\",\n"
    "     \"sources\": [\"$<JOIN:${p}SOURCES>,\", \">\"],\n"
    "     \"includes\": [\"$<JOIN:${p}INCLUDE_DIRECTORIES>,\", \">\"],\n"
    "     \"definitions\": [\"$<JOIN:${p}COMPILE_DEFINITIONS>,\", \">\"]},\n")
endforeach()
string(REGEX REPLACE ",\n$" "\n" manifest_targets "${manifest_targets}")
file(GENERATE OUTPUT ${GROWCALC_R_MANIFEST} CONTENT
"{
  \"version\": \"${PROJECT_VERSION}\",
  \"source_root\": \"${CMAKE_SOURCE_DIR}\",
  \"generated\": \"${GROWCALC_GEN}\",
  \"targets\": [
${manifest_targets}  ]
}
")

add_custom_target(r_package
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/build_r_package.py ${CMAKE_BINARY_DIR}
  COMMENT "Making the R package's self-contained source tarball"
  VERBATIM)
