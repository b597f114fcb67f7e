#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <initializer_list>

#include "Support/UniqueFd.h"

namespace kavo {

// The file actions of one posix_spawn, destroyed once. Every step that fails throws
// std::system_error naming it.
class SpawnFileActions {
public:
    SpawnFileActions();
    ~SpawnFileActions();
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    void addOpen(int fd, const char* path, int flags);
    void addDup2(int fd, int target);
    void addChdir(const std::filesystem::path& directory);
    // Closes every descriptor from `lowest` up in the child.
    void addCloseFrom(int lowest);

    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The attributes of one posix_spawn: the child starts with no blocked signals and with
// `defaultSignals` at their default actions, whatever the parent has arranged for itself.
// Throws std::system_error when they cannot be set.
class SpawnAttributes {
public:
    explicit SpawnAttributes(std::initializer_list<int> defaultSignals);
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// A pidfd for the child just spawned as `pid`. The pid is ours and unreaped, so it cannot
// have been reused. When no pidfd can be had the child is killed and reaped, since nothing
// could watch it, and std::system_error("pidfd_open") is thrown.
UniqueFd pidfdOfSpawnedChild(pid_t pid);

}  // namespace kavo
