/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The operating system's services on Linux. */
#include <errno.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <linux/capability.h>
#include "port/host.h"

const char *host_program_name(const char *argv0)
{
    return argv0;
}

/*
 * Clears every capability set through the system call itself (the C
 * library has no wrapper), then reads them back: all must be empty.
 */
static int drop_capabilities(void)
{
    struct __user_cap_header_struct head;
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    unsigned int i;

    head.version = _LINUX_CAPABILITY_VERSION_3;
    head.pid = 0;
    for (i = 0; i < _LINUX_CAPABILITY_U32S_3; i++) {
        data[i].effective = 0;
        data[i].permitted = 0;
        data[i].inheritable = 0;
    }
    if (syscall(SYS_capset, &head, data) != 0 ||
        syscall(SYS_capget, &head, data) != 0)
        return 1;
    for (i = 0; i < _LINUX_CAPABILITY_U32S_3; i++)
        if (data[i].effective != 0 || data[i].permitted != 0 ||
            data[i].inheritable != 0)
            return 1;
    return 0;
}

/*
 * Whether the process runs with any right beyond an ordinary user's:
 * effective root, or a capability it may use. The ambient set lies within
 * the permitted one, so a capability handed down by a parent counts too.
 * When the sets cannot be read, it counts as privileged.
 */
static int privileged(void)
{
    struct __user_cap_header_struct head;
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    unsigned int i;

    if (geteuid() == 0)
        return 1;
    head.version = _LINUX_CAPABILITY_VERSION_3;
    head.pid = 0;
    if (syscall(SYS_capget, &head, data) != 0)
        return 1;
    for (i = 0; i < _LINUX_CAPABILITY_U32S_3; i++)
        if (data[i].effective != 0 || data[i].permitted != 0)
            return 1;
    return 0;
}

/*
 * Real, effective and saved ids, group ids first, become the invoking
 * user's. A user other than root then keeps no capability either: neither
 * a copy installed with file capabilities nor a parent that keeps them
 * across a change of ids (SECBIT_NO_SETUID_FIXUP) leaves one. Only then
 * is it checked that root cannot be regained.
 *
 * A user's process that started with privilege still holds the port
 * afterwards, so no other process of the user may trace it and drive the
 * port: it is made non-dumpable. The kernel does so by itself for a
 * set-user-id or file-capability start, but not for a capability that a
 * parent put in the ambient set. That comes after the change of ids, which
 * may set it back, and before the capabilities go, which keep such a
 * tracer out until then. Without privilege nothing changes, so that
 * v64sim run by the same user still traces the program.
 *
 * Root that started the program keeps root's rights, and stays as it is:
 * only a tracer holding every capability it holds, CAP_SYS_RAWIO among
 * them, may trace it, and v64sim run by a root without CAP_SYS_PTRACE (as
 * in a container) could no longer read a non-dumpable program's memory.
 */
int host_drop_rights(void)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    int had_rights = privileged();

    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0 ||
        getresgid(&rg, &eg, &sg) != 0 || getresuid(&ru, &eu, &su) != 0 ||
        rg != gid || eg != gid || sg != gid ||
        ru != uid || eu != uid || su != uid)
        return 1;
    if (uid == 0)
        return 0;
    if (had_rights && prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L) != 0)
        return 1;
    return drop_capabilities() != 0 || setuid(0) == 0 || seteuid(0) == 0;
}

/* A folder opens for reading here, unlike under DOS: refuse it likewise. */
FILE *host_open_image(const char *path)
{
    struct stat st;
    FILE *f = fopen(path, "rb");

    if (f != 0 && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        errno = EISDIR;
        return 0;
    }
    return f;
}

int host_file_size(FILE *f, rf_long *size)
{
    off_t end;

    if (fseeko(f, (off_t)0, SEEK_END) != 0 || (end = ftello(f)) < 0)
        return HOST_SIZE_UNKNOWN;
    if (end > (off_t)0x7FFFFFFFL)
        return HOST_SIZE_TOO_LARGE;
    *size = (rf_long)end;
    return 0;
}

int host_rewind(FILE *f)
{
    return fseeko(f, (off_t)0, SEEK_SET) != 0;
}
