#ifndef VESTRIX_BASIC_ALGOS_H
#define VESTRIX_BASIC_ALGOS_H

// Kept for symmetry with the other globals; no program needs its own algorithms here.
class basic_algos {};

extern basic_algos alg;

#endif
