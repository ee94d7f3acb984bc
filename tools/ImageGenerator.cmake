# The build's image step, a host program. Included by firmware/ (which runs
# it) and by tools/, whichever comes first.
if(NOT TARGET quillon-imagegen)
  add_executable(quillon-imagegen ${CMAKE_CURRENT_LIST_DIR}/ImageGenerator.cpp)
  target_link_libraries(quillon-imagegen PRIVATE q_loadimage q_imagesums)
endif()
