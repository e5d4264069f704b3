/* Included at the end of a preloaded library that defines ioctl (and the IoctlFunction type).
 *
 * 32-bit programs built with a 64-bit time_t, Debian's 32-bit Wine among them, call
 * __ioctl_time64 rather than ioctl. The terminal's requests (type 'T': the modem lines, the break,
 * the settings) carry no time, so they go to the library's ioctl; every other request to the C
 * library's own. */
#if defined(__i386__)
int __ioctl_time64(int fd, unsigned long request, ...);
int __ioctl_time64(int fd, unsigned long request, ...) {
    static IoctlFunction next;
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if ((request & 0xFF00UL) == ('T' << 8)) return ioctl(fd, request, argument);
    if (!next) next = (IoctlFunction)dlsym(RTLD_NEXT, "__ioctl_time64");
    return next(fd, request, argument);
}
#endif
