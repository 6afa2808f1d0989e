# Vormel.dll and Kandri.dll start through platform/win32/entry/dll_entry.cc, which hands every
# call to the C runtime's entry point except the detach of an exiting process.
foreach(dll Vormel Kandri)
  target_link_libraries(${dll} PRIVATE vormel_dll_entry)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # 32-bit: the entry is __stdcall, so its symbol carries the decoration.
    target_link_options(${dll} PRIVATE -Wl,--entry=_VormelDllEntry@12)
  else()
    target_link_options(${dll} PRIVATE -Wl,--entry=VormelDllEntry)
  endif()
endforeach()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The .def file names the plain entry points; the linker binds each to its __stdcall symbol
  # (GetExtensionVersion@4), which is the documented stdcall fix-up, so it need not warn.
  target_link_options(Vormel PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# The installable archive of this build (dist/): vormel-windows-x64.zip or vormel-windows-x86.zip.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VORMEL_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/vormel-windows-x86.zip)
else()
  set(VORMEL_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/vormel-windows-x64.zip)
endif()
