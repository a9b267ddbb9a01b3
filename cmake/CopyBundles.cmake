# cmake -DFROM=<bundles folder> -DTO=<bundles folder> -P CopyBundles.cmake
# Copies every .vst3 bundle of FROM into TO, and nothing else (each build keeps its own probe).
file(GLOB bundles LIST_DIRECTORIES true "${FROM}/*.vst3")
if(NOT bundles)
    message(FATAL_ERROR "No test plugin bundles in ${FROM}: build them there first")
endif()
file(MAKE_DIRECTORY "${TO}")
foreach(bundle IN LISTS bundles)
    file(COPY "${bundle}" DESTINATION "${TO}")
endforeach()
