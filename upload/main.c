/*
 * romferry: uploads a Nintendo64 ROM image to a Doctor V64 over the
 * parallel port.
 *
 *   romferry [-o|-s] [-pPort] [-lLength] <File>
 *
 * Exit status 0 after a complete upload, 1 on any failure, 2 for a
 * malformed command line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "image.h"
#include "scan.h"
#include "stream.h"
#include "../link/link.h"
#include "../port/port.h"

#define OPTION_TEXT_MAX 32768U /* an option's text, counted from its letter */

/* The run's one buffer: option text checks, the probe, then every chunk. */
static unsigned char buffer[RF_CHUNK];

struct settings {
    const char *prog;
    int format;     /* FORMAT_DETECT, FORMAT_ORIGINAL or FORMAT_V64 */
    rf_port port;   /* 0: none requested */
    rf_long length; /* LENGTH_FILE, LENGTH_ROUND_UP or a byte count */
    const char *path;
};

/* The port as "%04X" shows it: upper-case digits, at least four. */
static const char *port_text(rf_port port)
{
    static const char digits[] = "0123456789ABCDEF";
    static char text[2 * sizeof(rf_port) + 1];
    char reversed[2 * sizeof(rf_port)];
    int n = 0;
    int i = 0;

    do {
        reversed[n++] = digits[port & 15U];
        port >>= 4;
    } while (port != 0U);
    while (n < 4)
        reversed[n++] = '0';
    while (n > 0)
        text[i++] = reversed[--n];
    text[i] = '\0';
    return text;
}

static void usage(const char *prog)
{
    fprintf(stderr, "Usage: %s [-o|-s] [-pPort] [-lLength] <File>\n\n", prog);
    fprintf(stderr,
            "A program to upload Nintendo64 ROM images to the Doctor V64.\n");
    exit(2);
}

/* Reads -lText: a byte count, or with an M after the number, Mbit. */
static int length_option(const char *text, rf_long *length)
{
    rf_long n;

    if (scan_dec(text, &n) == 1) {
        *length = n;
        return 1;
    }
    if (scan_dec_mbit(text, &n) == 1) {
        *length = (rf_long)((rf_ulong)n << MBIT_SHIFT);
        return 1;
    }
    return 0;
}

/* Reads one option argument into s; 0 when it is malformed. */
static int option(const char *arg, struct settings *s)
{
    rf_ulong port;
    char letter = arg[1];
    const char *text = arg + 2;

    if (letter == 'o' || letter == 's') {
        if (*text != '\0')
            return 0;
        s->format = letter == 'o' ? FORMAT_ORIGINAL : FORMAT_V64;
        return 1;
    }
    if (letter != 'p' && letter != 'l')
        return 0;
    if (letter == 'l' && *text == '\0') {
        s->length = LENGTH_ROUND_UP;
        return 1;
    }
    if (*text == '\0' || strlen(arg + 1) > (size_t)OPTION_TEXT_MAX)
        return 0;
    if (letter == 'l')
        return length_option(text, &s->length);
    if (scan_hex(text, &port) != 1)
        return 0;
    s->port = (rf_port)port;
    return 1;
}

static void read_command_line(int argc, char **argv, struct settings *s)
{
    int i;

    for (i = 1; i < argc; i++) {
        if (argv[i][0] == '-') {
            if (!option(argv[i], s))
                usage(s->prog);
        } else if (s->path == 0) {
            s->path = argv[i];
        } else {
            usage(s->prog);
        }
    }
    if (s->path == 0)
        usage(s->prog);
}

int main(int argc, char **argv)
{
    struct settings s;
    rf_port base;
    FILE *f;
    rf_count swap;
    rf_long size, length;

    printf("ROMFERRY V1.0  Uploads Nintendo64 ROM images to a Doctor V64.\n");
    printf("Free software, with ABSOLUTELY NO WARRANTY.\n\n");
    s.prog = port_program_name(argc > 0 ? argv[0] : "romferry");
    s.format = FORMAT_DETECT;
    s.port = 0;
    s.length = LENGTH_FILE;
    s.path = 0;
    read_command_line(argc, argv, &s);
    memset(buffer, 0, sizeof buffer);

    base = port_setup(s.port);
    if (base == 0) {
        fprintf(stderr, "%s: Could not detect a parallel port, use "
                        "commandline to specify one.\n", s.prog);
        exit(1);
    }
    printf("Using parallel port at %s.\n", port_text(base));

    f = port_open_image(s.path);
    if (f == 0) {
        fprintf(stderr, "%s: Could not open file '%s' for reading.\n", s.prog,
                s.path);
        exit(1);
    }
    swap = image_probe(f, buffer, s.format, s.length, s.prog, s.path, &size,
                       &length);
    if (link_handshake(base)) {
        fprintf(stderr, "%s: Could not establish communication with the "
                        "Doctor V64!\n", s.prog);
        fprintf(stderr, "Verify that the V64 is powered on, ready to receive, "
                        "and that the cable is ok!\n");
        exit(1);
    }
    if (link_header(base, s.path, length)) {
        fprintf(stderr, "%s: Error sending transfer header to the "
                        "Doctor V64!\n", s.prog);
        fprintf(stderr, "Please check cables and connection.\n");
        exit(1);
    }
    return stream_image(f, base, swap, size, length, buffer, s.prog, s.path);
}
