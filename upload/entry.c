/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The programs' entry: romferry's and ROMFERRY.EXE's, and theirs alone. */
#include "upload/main.h"

int main(int argc, char **argv)
{
    return romferry_main(argc, argv);
}
