#error "<net/if.h> is a system or platform-library header: code outside core/src/platform/ reaches the system only through a seam header in core/src/platform/"
