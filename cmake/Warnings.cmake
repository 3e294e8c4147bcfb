# Warnings are errors in our own code. Applied per target, so that
# Qt's generated moc/rcc sources and GoogleTest stay out of it.
function(orv_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
    -Werror)
endfunction()
