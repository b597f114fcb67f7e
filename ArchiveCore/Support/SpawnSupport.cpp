/*
 * Wraps the setup objects of posix_spawn in owners that destroy them, turns error codes into
 * exceptions, and obtains a pidfd for a spawned child. The child carries out file actions in the
 * order they were added, so a descriptor must be duplicated before addCloseFrom covers it.
 */
#include "Support/SpawnSupport.h"

#include <signal.h>
#include <sys/wait.h>

// glibc 2.36 declares these without C linkage guards.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <system_error>

namespace kavo {
namespace {

// The posix_spawn setup calls return the error number instead of setting errno, so rc itself goes
// into the exception.
void check(int rc, const char* what) {
    if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

}  // namespace

SpawnFileActions::SpawnFileActions() { check(::posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init"); }

SpawnFileActions::~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }

void SpawnFileActions::addOpen(int fd, const char* path, int flags) {
    check(::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0), "posix_spawn_file_actions_addopen");
}

void SpawnFileActions::addDup2(int fd, int target) {
    check(::posix_spawn_file_actions_adddup2(&actions_, fd, target), "posix_spawn_file_actions_adddup2");
}

void SpawnFileActions::addChdir(const std::filesystem::path& directory) {
    check(::posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str()), "posix_spawn_file_actions_addchdir_np");
}

void SpawnFileActions::addCloseFrom(int lowest) {
    check(::posix_spawn_file_actions_addclosefrom_np(&actions_, lowest), "posix_spawn_file_actions_addclosefrom_np");
}

SpawnAttributes::SpawnAttributes(std::initializer_list<int> defaultSignals) {
    check(::posix_spawnattr_init(&attributes_), "posix_spawnattr_init");
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : defaultSignals) sigaddset(&defaults, signal);
    int rc = ::posix_spawnattr_setsigmask(&attributes_, &none);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // posix_spawn ignores both signal sets unless these flags are set.
    if (rc == 0) rc = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // A destructor does not run for an object whose constructor throws, so the attributes are
    // destroyed here first.
    if (rc != 0) {
        ::posix_spawnattr_destroy(&attributes_);
        check(rc, "posix_spawnattr");
    }
}

SpawnAttributes::~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }

UniqueFd pidfdOfSpawnedChild(pid_t pid) {
    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (pidfd) return pidfd;
    // Saved now because kill and waitid may overwrite errno.
    const int error = errno;
    ::kill(pid, SIGKILL);
    siginfo_t info{};
    // Reaps the killed child so that no zombie stays; only an interrupted wait is repeated.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    throw std::system_error(error, std::generic_category(), "pidfd_open");
}

}  // namespace kavo
