/*
 * Port setup on Linux. romferry is installed set-user-id root: it asks for
 * the port's three registers while it is still root, and then gives root up
 * for good before it touches any file the user named. A user other than
 * root gets only a port that is a parallel port: the program writes to the
 * port it is given, and must not become a way to drive any port at all.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/io.h>
#include "../port.h"
#include "parport.h"

/*
 * Sets real, effective and saved ids, group ids first, to the invoking
 * user's, and checks that root cannot be taken back. Ends the process when
 * any of it fails.
 */
static void drop_root(void)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    uid_t ru, eu, su;
    gid_t rg, eg, sg;

    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0 ||
        getresgid(&rg, &eg, &sg) != 0 || getresuid(&ru, &eu, &su) != 0 ||
        rg != gid || eg != gid || sg != gid ||
        ru != uid || eu != uid || su != uid ||
        (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0))) {
        fprintf(stderr, "Could not give up root privileges!\n");
        exit(1);
    }
}

rf_port port_setup(rf_port requested)
{
    if (requested == 0) {
        drop_root();
        return 0;
    }
    if (getuid() != 0 && !parport_listed(requested, PARPORT_SYSDIR, PARPORT_IOPORTS)) {
        fprintf(stderr, "Port %04x is not a parallel port of this machine; "
                        "only root may use it.\n", requested);
        exit(1);
    }
    if (ioperm((unsigned long)requested, 3UL, 1) != 0) {
        fprintf(stderr,
                "Could not acquire IO privileges for parallel port at %04x!\n",
                requested);
        fprintf(stderr, "Make sure that this program is SUID root.\n");
        exit(1);
    }
    drop_root();
    return requested;
}
