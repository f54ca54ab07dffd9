/* Preloaded into the program by tests. bind() fails with EADDRINUSE for
 * every socket, or with FAILBIND=v6 only for IPv6 sockets (a host where
 * nothing can be bound to [::]). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

typedef int (*bind_fn)(int, const struct sockaddr *, socklen_t);

int bind(int fd, const struct sockaddr *addr, socklen_t len) {
  const char *mode = getenv("FAILBIND");
  if (mode && strcmp(mode, "v6") == 0 && addr->sa_family != AF_INET6) {
    bind_fn real = (bind_fn)dlsym(RTLD_NEXT, "bind");
    return real(fd, addr, len);
  }
  errno = EADDRINUSE;
  return -1;
}
