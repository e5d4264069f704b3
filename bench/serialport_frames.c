/* serialport_frames: the same frame through libserialport: DTR data, RTS clock, break as latch.
 *   serialport_frames PORT COUNT [BITS]
 * Times only the loop of COUNT frames and prints
 *   frames COUNT loop_s SECONDS us_per_frame MICROSECONDS */
#include <libserialport.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Returns 1 on SP_OK, so the calls in main chain with || and stop at the first one that fails. The
   library allocates the error text, hence the call that frees it after printing. */
static int check(enum sp_return result, const char* what) {
    if (result == SP_OK) return 1;
    char* message = sp_last_error_message();
    fprintf(stderr, "serialport_frames: %s failed (%d): %s\n", what, (int)result, message ? message : "");
    sp_free_error_message(message);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: serialport_frames PORT COUNT [BITS]\n");
        return 2;
    }
    const long count = strtol(argv[2], NULL, 10);
    const char* text = argc > 3 ? argv[3] : "11111111";
    int bits[8];
    /* A BITS text that is not exactly eight characters long gives eight zeros. */
    for (int i = 0; i < 8; ++i) bits[i] = strlen(text) == 8 && text[i] == '1';

    struct sp_port* port = NULL;
    if (!check(sp_get_port_by_name(argv[1], &port), "sp_get_port_by_name")) return 3;
    if (!check(sp_open(port, SP_MODE_READ_WRITE), "sp_open")) return 3;
    /* With flow control off, the driver leaves RTS and DTR alone, so both can be switched by hand
       as clock and data. */
    if (!check(sp_set_baudrate(port, 300), "sp_set_baudrate") || !check(sp_set_bits(port, 8), "sp_set_bits") ||
        !check(sp_set_parity(port, SP_PARITY_NONE), "sp_set_parity") ||
        !check(sp_set_stopbits(port, 1), "sp_set_stopbits") ||
        !check(sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE), "sp_set_flowcontrol"))
        return 3;
    /* Lines at rest, as the link leaves them after connecting. */
    if (!check(sp_set_rts(port, SP_RTS_OFF), "sp_set_rts") || !check(sp_end_break(port), "sp_end_break") ||
        !check(sp_set_dtr(port, SP_DTR_OFF), "sp_set_dtr"))
        return 3;

    /* A failed line operation is counted and the loop goes on, so the time still covers COUNT
       whole frames; a count above zero makes the exit code 1. */
    int failures = 0;
    const double start = now();
    for (long n = 0; n < count; ++n) {
        for (int i = 0; i < 8; ++i) {
            /* Only a 1 raises the data line, but it is lowered after either value. A 1 thus costs
               four calls and a 0 three: with the two for the latch, 11111111 takes 34 calls a
               frame and 10000000 takes 27. */
            if (bits[i]) failures += sp_set_dtr(port, SP_DTR_ON) != SP_OK;
            failures += sp_set_rts(port, SP_RTS_ON) != SP_OK;
            failures += sp_set_rts(port, SP_RTS_OFF) != SP_OK;
            failures += sp_set_dtr(port, SP_DTR_OFF) != SP_OK;
        }
        failures += sp_start_break(port) != SP_OK;
        failures += sp_end_break(port) != SP_OK;
    }
    const double seconds = now() - start;
    sp_close(port);
    sp_free_port(port);

    if (failures) fprintf(stderr, "serialport_frames: %d line operations failed\n", failures);
    printf("frames %ld loop_s %.6f us_per_frame %.3f\n", count, seconds, count ? seconds * 1e6 / (double)count : 0.0);
    return failures ? 1 : 0;
}
