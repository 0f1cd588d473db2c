# The build keeps the installation's own Morlidex.install.ini: configures a scratch build
# of the source tree, fills in the update key as an administrator would, configures again
# (what every build and every start of scripts/run.sh does) and checks the key is still
# there. Run with -DFONTE=<source tree> -DPASTA=<scratch build folder> -DGERADOR=<generator>.
file(REMOVE_RECURSE "${PASTA}")
set(configurar "${CMAKE_COMMAND}" -S "${FONTE}" -B "${PASTA}" -G "${GERADOR}"
    -DMORLIDEX_BUILD_TESTS=OFF -DMORLIDEX_BUILD_BENCHMARKS=OFF)

execute_process(COMMAND ${configurar} RESULT_VARIABLE r OUTPUT_QUIET ERROR_VARIABLE erro)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "first configure failed: ${erro}")
endif()
set(ini "${PASTA}/bin/Morlidex.install.ini")
if(NOT EXISTS "${ini}")
  message(FATAL_ERROR "a new build has no ${ini}")
endif()
file(READ "${FONTE}/client/install/Morlidex.install.ini" amostra)
file(READ "${ini}" copiado)
if(NOT copiado STREQUAL amostra)
  message(FATAL_ERROR "a new build's Morlidex.install.ini is not the sample")
endif()

set(proprio "[crypt]\nkey=ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN\n[atualizacao]\nchave_publica=3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c\n")
file(WRITE "${ini}" "${proprio}")
execute_process(COMMAND ${configurar} RESULT_VARIABLE r OUTPUT_QUIET ERROR_VARIABLE erro)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "second configure failed: ${erro}")
endif()
file(READ "${ini}" depois)
file(REMOVE_RECURSE "${PASTA}")
if(NOT depois STREQUAL proprio)
  message(FATAL_ERROR "the build replaced the installation's Morlidex.install.ini:\n${depois}")
endif()
