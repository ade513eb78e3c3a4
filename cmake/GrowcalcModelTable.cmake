# The catalogue's model table of the fuzz and thread drivers, made at
# configure time (tools/gen_model_table.py); sets GROWCALC_MODEL_TABLE.
set(GROWCALC_MODEL_TABLE ${GROWCALC_GEN}/model_table/model_table.cpp)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tools/gen_model_table.py)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_model_table.py ${GROWCALC_MODEL_TABLE}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools
  RESULT_VARIABLE table_rc)
if(NOT table_rc EQUAL 0)
  message(FATAL_ERROR "the model table could not be made from the catalogue")
endif()
