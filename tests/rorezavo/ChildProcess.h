#pragma once
// Runs a check in a child process as another user, without a terminal: what an ordinary user of a desktop session
// sees, even when the tests themselves run as root (as on CI).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The user a check should run as: root's tests take "nobody" (65534), anyone else stays who they are.
inline uid_t OrdinaryUser()
{
    return geteuid() == 0 ? 65534 : geteuid();
}

// Runs fnCheck in a child that has left the terminal (new session, standard input from /dev/null) and, when the
// tests run as root, has become uUser. Returns the check's exit status: its own result, 0 to 99; 100 when the
// child could not become that user; -1 when no child could be made.
inline int RunInChild(uid_t uUser, const std::function<int()>& fnCheck)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        setsid();
        const int fdNull = open("/dev/null", O_RDONLY);
        if (fdNull >= 0)
            dup2(fdNull, 0);
        if (uUser != geteuid() && (setgid(uUser) != 0 || setuid(uUser) != 0))
            _exit(100);
        _exit(fnCheck());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
