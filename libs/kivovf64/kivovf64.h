/*
 * The view-factor library: the radiation exchange matrix of one enclosure of triangular facets.
 * The solver links against libkivovf64.so when it loads and looks for it beside the program
 * first, then on the loader path.
 *
 * viewfactor(input, report, result, extra) reads the enclosure from the text file "input":
 *   T <title>
 *   C encl=0 emit=0 out=1 list=2        key=value pairs; unknown keys are ignored
 *   F 3                                 three dimensions ("G 2", two dimensions, is refused)
 *   v <i> <x> <y> <z>                   vertices numbered 1, 2, ... in order
 *   s <k> <v1> <v2> <v3> 0 0 0 <emissivity> <side mode>
 *                                       facets numbered 1, 2, ... in order; the fourth corner
 *                                       must be 0; side mode 1 radiates from the front (normal
 *                                       (v2 - v1) x (v3 - v1)), 2 from the back, 3 from both
 *   end of ata
 * and writes the binary, little-endian file "result":
 *   32 bytes   "TSVF 1 3 <vertex count> <n>", NUL-padded
 *   n float32  the facet areas
 *   n rows     int32 row number i (1..n), then float32 entries S_ii .. S_in
 * S is the symmetric matrix of grey-body exchange areas of the facets: facet k absorbs
 * sigma * S_ku * T_u^4 of the power that facet u emits, after every diffuse reflection inside
 * the enclosure (none of it leaves through the openings and comes back). With all
 * emissivities 1 it is A_k F_ku, the facet area times the view factor. Facets are opaque from
 * both sides and shadow each other.
 * "report" receives a text summary (counts, row sums of the view factors, reciprocity); "extra"
 * is not written. Every file is created new (never over an existing file) with mode 0600.
 *
 * Returns 1 on success, 0 on bad input or a file that cannot be read or written, -1 when a
 * facet has no area. It never ends the process and never throws.
 */
#ifndef VORBIX_KIVOVF64_H
#define VORBIX_KIVOVF64_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KIVOVF_API __attribute__((visibility("default")))
#else
#define KIVOVF_API
#endif

KIVOVF_API int32_t viewfactor(const char* input, const char* report, const char* result, const char* extra);

#ifdef __cplusplus
}
#endif

#endif
