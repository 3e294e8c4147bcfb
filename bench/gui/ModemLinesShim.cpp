// Preloaded (LD_PRELOAD) into a serial terminal that insists on the modem
// lines, which a pseudo-terminal does not have: TIOCMGET, TIOCMSET, TIOCMBIS
// and TIOCMBIC fail there with ENOTTY. Here they succeed, and TIOCMGET
// reports DTR, RTS, CTS, DSR and CD raised, as a cabled UART would. Every
// other request goes to the C library untouched.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>

#include <sys/ioctl.h>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction RealIoctl() {
    static const IoctlFunction real = [] {
        void* symbol = ::dlsym(RTLD_NEXT, "ioctl");
        IoctlFunction function = nullptr;
        std::memcpy(&function, &symbol, sizeof function);
        return function;
    }();
    return real;
}

bool ModemLineRequest(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int result = RealIoctl()(fd, request, argument);
    if (result == -1 && errno == ENOTTY && ModemLineRequest(request)) {
        if (request == TIOCMGET && argument != nullptr) {
            *static_cast<int*>(argument) =
                TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        }
        errno = 0;
        return 0;
    }
    return result;
}
