# Each client id goes into the program as a string literal, and a mistyped or
# swapped id would only show as the provider's error page in the browser:
# refuse anything but the two forms now. Included by the top-level
# CMakeLists.txt; the tests also run it alone (cmake -D<id>=... -P).
string(REPEAT "[0-9a-fA-F]" 4 hex4)
set(microsoft_id_form "^(${hex4}${hex4}-${hex4}-${hex4}-${hex4}-${hex4}${hex4}${hex4})?$")
set(microsoft_id_kind "a Microsoft client id (8-4-4-4-12 hex digits)")
set(google_id_form "^([0-9]+-[0-9a-z]+\\.apps\\.googleusercontent\\.com)?$")
set(google_id_kind "a Google client id (<number>-<key>.apps.googleusercontent.com)")
foreach(edition GENERAL CREW)
    foreach(provider MICROSOFT GOOGLE)
        set(id_variable ZORVIMATE_${edition}_${provider}_CLIENT_ID)
        string(TOLOWER "${provider}" form)
        if(NOT "${${id_variable}}" MATCHES "${${form}_id_form}")
            message(FATAL_ERROR "${id_variable} is not ${${form}_id_kind}: \"${${id_variable}}\"")
        endif()
    endforeach()
endforeach()

