# Run as `cmake -DQUARL_SOURCE_DIR=<root> -DWORK=<scratch folder> -P
# seams_planted.cmake`: plants, in a tree of its own, code below the
# assembly that picks the system's seams, makes an engine by default or
# calls std::filesystem itself, and fails unless the seams check names each
# plant by file and line and lets the same code pass in the assembly and
# plain uses of std::filesystem's types pass anywhere.
cmake_minimum_required(VERSION 3.25)

# "@" stands for a semicolon, which would cut a list.
set(planted
    "files::Files& f = files::system()@"
    "auto env = base::system_environment@"
    "explicit State(std::shared_ptr<Seam> seam = speech_engine())@"
    "bool there = std::filesystem::exists(p)@"
    "namespace fsx = std::filesystem@"
    "fsx::path q = p@ auto size = fsx::file_size(q)@"
    "auto full = std::filesystem::absolute(p)@"
    "for (auto& e : std::filesystem::directory_iterator(p)) {}"
    "using namespace std::filesystem@")
set(refused
    "src/llm/planted.cpp:1: files::Files& f = files::system()@ (picks the system's seam: files::system())"
    "src/llm/planted.cpp:2: auto env = base::system_environment@ (reads the system's environment)"
    "src/llm/planted.cpp:3: explicit State(std::shared_ptr<Seam> seam = speech_engine())@ (makes an engine by default: speech_engine())"
    "src/llm/planted.cpp:4: bool there = std::filesystem::exists(p)@ (calls std::filesystem past the file seam: exists)"
    "src/llm/planted.cpp:6: fsx::path q = p@ auto size = fsx::file_size(q)@ (calls std::filesystem past the file seam: file_size)"
    "src/llm/planted.cpp:7: auto full = std::filesystem::absolute(p)@ (calls std::filesystem past the file seam: absolute)"
    "src/llm/planted.cpp:8: for (auto& e : std::filesystem::directory_iterator(p)) {} (calls std::filesystem past the file seam: directory_iterator)"
    "src/llm/planted.cpp:9: using namespace std::filesystem@ (calls std::filesystem unqualified, past this check)")
set(kept
    "std::filesystem::path p = std::filesystem::path(\"a\") / \"b\"@"
    "std::filesystem::perms mode = std::filesystem::perms::owner_read@"
    "// files::system() in a comment")

list(JOIN planted "\n" plants)
list(JOIN kept "\n" keeps)
string(REPLACE "@" ";" plants "${plants}")
string(REPLACE "@" ";" keeps "${keeps}")
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/src/llm/planted.cpp "${plants}\n")
file(WRITE ${WORK}/src/llm/kept.cpp "${keeps}\n")
file(WRITE ${WORK}/src/app/assembly.cpp "${plants}\n")
file(WRITE ${WORK}/src/files/files.cpp "${plants}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DQUARL_SOURCE_DIR=${WORK}
                        -P ${QUARL_SOURCE_DIR}/cmake/check_seams.cmake
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(code EQUAL 0)
  message(FATAL_ERROR "the seams check let planted code pass:\n${out}")
endif()
foreach(fault ${refused})
  string(REPLACE "@" ";" fault "${fault}")
  string(FIND "${out}" "${fault}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the seams check did not name \"${fault}\":\n${out}")
  endif()
endforeach()
foreach(passed "kept.cpp" "src/app/" "src/files/" "planted.cpp:5:")
  string(FIND "${out}" "${passed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the seams check refused \"${passed}\", which may stand:\n${out}")
  endif()
endforeach()
message(STATUS "seams: every planted reach past a seam was refused")
