# A folder of the tree is reached as "FOLDER/header.h" only from the targets that link a
# library of that folder: each folder gets an include root of its own in the build tree, holding
# one link named as the folder, so an include of another program's header does not resolve.
function(ldpairs_folder_includes target folder)
    set(root ${CMAKE_BINARY_DIR}/include/${folder})
    if(NOT EXISTS ${root}/${folder})
        file(MAKE_DIRECTORY ${root})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC
             RESULT linked)
        if(NOT linked EQUAL 0)
            message(WARNING "cannot link ${root}/${folder} (${linked}): includes are not checked")
            set(root ${PROJECT_SOURCE_DIR})
        endif()
    endif()
    target_include_directories(${target} PUBLIC ${root})
endfunction()
