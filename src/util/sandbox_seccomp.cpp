/*
 * Builds in the parent a BPF program that lets every system call through except `socket` with a
 * family other than AF_UNIX and `io_uring_setup`, which get EPERM. libseccomp is loaded at run
 * time on first use and kept for the rest of the process. Its compiled program is read back from a
 * memfd into a vector. In the child, `install` hands that vector to the kernel with one system
 * call. `available` checks kernel support without libseccomp.
 */
#include "util/sandbox_seccomp.h"

#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "util/dynamic_library.h"

namespace zorv::sandbox::seccomp {

namespace {

// libseccomp is opened only by a run that confines a command.
struct SeccompApi {
  DynamicLibrary library;
  decltype(&::seccomp_init) init = nullptr;
  decltype(&::seccomp_attr_set) attr_set = nullptr;
  decltype(&::seccomp_rule_add) rule_add = nullptr;
  decltype(&::seccomp_export_bpf) export_bpf = nullptr;
  decltype(&::seccomp_release) release = nullptr;
};

// The first library name that loads is used. If any of the five symbols is missing, the whole API
// fails.
Result<SeccompApi> open_seccomp() {
  auto library = DynamicLibrary::open({"libseccomp.so.2", "libseccomp.so"});
  if (!library) return std::unexpected(library.error());
  SeccompApi api{std::move(*library)};
  for (Status bound : {api.library.bind(api.init, "seccomp_init"), api.library.bind(api.attr_set, "seccomp_attr_set"),
                       api.library.bind(api.rule_add, "seccomp_rule_add"),
                       api.library.bind(api.export_bpf, "seccomp_export_bpf"),
                       api.library.bind(api.release, "seccomp_release")}) {
    if (!bound) return std::unexpected(bound.error());
  }
  return api;
}

// A function-local static loads the library once. A failure is cached too, so later calls return
// the same error without trying again.
const Result<SeccompApi>& seccomp_api() {
  static const Result<SeccompApi> api = open_seccomp();
  return api;
}

}  // namespace

Result<std::vector<sock_filter>> network_filter() {
  const auto& api = seccomp_api();
  if (!api) return fail("cannot load libseccomp", api.error().message);
  // The unique_ptr releases the context on every return below.
  auto release = [&api](scmp_filter_ctx context) { api->release(context); };
  std::unique_ptr<void, decltype(release)> context(api->init(SCMP_ACT_ALLOW), release);
  if (!context) return fail("cannot set up a seccomp filter");
  // zorv sets no_new_privs itself, before Landlock.
  api->attr_set(context.get(), SCMP_FLTATR_CTL_NNP, 0);
  // `SCMP_A0` tests the socket's first argument, its domain. `rule_add` returns a negative errno,
  // so it is negated for the message.
  int rc = api->rule_add(context.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX));
  if (rc == 0) rc = api->rule_add(context.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(io_uring_setup), 0);
  if (rc != 0) return fail("cannot build the seccomp filter", os_error_text(-rc));

  // libseccomp writes the program to a descriptor only.
  const int memory = ::memfd_create("zorv-seccomp", MFD_CLOEXEC);
  if (memory < 0) return fail("cannot build the seccomp filter", os_error_text(errno));
  rc = api->export_bpf(context.get(), memory);
  std::vector<sock_filter> program;
  if (rc == 0) {
    // The file size gives the count of whole filter entries: 80 bytes of 8-byte entries give 10.
    // An empty file or a short read becomes EIO.
    const off_t size = ::lseek(memory, 0, SEEK_END);
    program.resize(static_cast<std::size_t>(size) / sizeof(sock_filter));
    const auto bytes = static_cast<ssize_t>(program.size() * sizeof(sock_filter));
    if (size <= 0 || ::pread(memory, program.data(), static_cast<std::size_t>(bytes), 0) != bytes) rc = -EIO;
  }
  ::close(memory);
  if (rc != 0) return fail("cannot build the seccomp filter", os_error_text(-rc));
  return program;
}

// `PR_GET_SECCOMP` fails on a kernel without seccomp. EACCES, which the kernel returns when
// no_new_privs is not set, also shows that filter mode exists.
bool available() {
  // Asking for the strict mode with a bad pointer: EFAULT means filters are supported.
  return ::prctl(PR_GET_SECCOMP) >= 0 &&
         (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, nullptr) == 0 || (errno == EFAULT || errno == EACCES));
}

int install(const std::vector<sock_filter>& program) noexcept {
  // The `const_cast` is needed only because `sock_fprog` holds a non-const pointer. Nothing is
  // allocated, so this can run in the child after the fork.
  sock_fprog header{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &header) != 0) return errno;
  return 0;
}

}  // namespace zorv::sandbox::seccomp
