# The data model module orvel_data, generated from the schema files skin/auto/orvel_data*.schema.
set(ORVEL_DATA_GEN "${CMAKE_SOURCE_DIR}/tools/datamodel/datamodel.py")

# Generates a data model library TARGET in namespace NS from the given schema files.
function(orvel_datamodel target ns)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  add_custom_command(
    OUTPUT "${out}/orvel_data.h" "${out}/orvel_data.cpp"
    COMMAND ${Python3_EXECUTABLE} ${ORVEL_DATA_GEN} --out-dir ${out} --namespace ${ns} ${ARGN}
    DEPENDS ${ORVEL_DATA_GEN} ${ARGN}
    COMMENT "Generating ${target} from its schema"
    VERBATIM)
  add_library(${target} STATIC "${out}/orvel_data.cpp" "${out}/orvel_data.h")
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC heskodata)
endfunction()

file(GLOB ORVEL_DATA_SCHEMAS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/auto/orvel_data*.schema")
list(SORT ORVEL_DATA_SCHEMAS)
orvel_datamodel(orvel_data orvel::data ${ORVEL_DATA_SCHEMAS})

orvel_test(datamodel_tests SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/datamodel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/datamodel_schema_test.cpp
  LIBS orvel_data)
target_compile_definitions(datamodel_tests PRIVATE
  ORVEL_PYTHON="${Python3_EXECUTABLE}" ORVEL_DATAMODEL_GEN="${ORVEL_DATA_GEN}")

# A small schema that exercises what the real roots never build (lite arrays, enums in both
# flavours) through the same generator.
orvel_datamodel(datamodel_fixture orvel::fixture
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/datamodel_fixture.schema)
orvel_test(datamodel_fixture_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/datamodel_fixture_test.cpp
  LIBS datamodel_fixture)

# The JSON form of `orvel tree`, which outside checks read.
add_test(NAME datamodel_tree_cli
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/tree_cli_test.py
          $<TARGET_FILE:orvel> ${CMAKE_CURRENT_SOURCE_DIR}/tests/data)
