/*
 * vector.h
 *	  On-disk layout of the vector type and the checks shared by its functions.
 */
#ifndef IRVO_VECTOR_H
#define IRVO_VECTOR_H

#include "postgres.h"

#include "fmgr.h"

/* Largest number of dimensions a vector may have. */
#define VECTOR_MAX_DIM 16000

/*
 * A vector is a varlena: the usual length word, the number of dimensions and
 * the elements as float4. Never access vl_len_ directly; use VARSIZE.
 */
typedef struct Vector {
    int32 vl_len_;
    int16 dim;
    int16 unused; /* always zero */
    float4 x[FLEXIBLE_ARRAY_MEMBER];
} Vector;

#define VECTOR_SIZE(dim) (offsetof(Vector, x) + sizeof(float4) * (dim))

#define DatumGetVectorP(d) ((Vector*)PG_DETOAST_DATUM(d))
#define PG_GETARG_VECTOR_P(n) DatumGetVectorP(PG_GETARG_DATUM(n))
#define PG_RETURN_VECTOR_P(v) PG_RETURN_POINTER(v)

/* Allocates a zeroed vector of dim dimensions; dim must pass vector_check_dim. */
extern Vector* vector_new(int dim);

/* Rejects an empty vector and one with more than VECTOR_MAX_DIM dimensions. */
extern void vector_check_dim(int dim);

/* Rejects a vector whose dimension differs from the type modifier (-1: none). */
extern void vector_check_typmod_dim(int dim, int32 typmod);

/* Rejects NaN and infinite elements. */
extern void vector_check_element(float4 value);

/* Narrows a finite double to a vector element, rejecting what float4 cannot hold. */
extern float4 vector_element_from_double(double value);

#endif /* IRVO_VECTOR_H */
