/*
 * inner_product.h
 *	  The inner product of two arrays of floats, in one variant per vector unit:
 *	  every variant sums in the same order, so all give the same result, bit for
 *	  bit; the widest one the machine has is chosen once, when the library loads.
 *	  Plain C without the server's headers.
 */
#ifndef IRVO_VECTOR_INNER_PRODUCT_H
#define IRVO_VECTOR_INNER_PRODUCT_H

#include <stddef.h>

typedef double (*vector_inner_product_fn) (const float *a, const float *b, size_t dim);

/* One variant: the vector unit it needs ("sse2" is the x86-64 baseline). */
typedef struct VectorInnerProductVariant
{
	const char *unit;
	vector_inner_product_fn function;
} VectorInnerProductVariant;

/* Every variant built, narrowest first; *count is set to their number. */
extern const VectorInnerProductVariant *vector_inner_product_variants(size_t *count);

/* Whether this machine runs the variant's unit. */
extern int	vector_inner_product_runs_here(const VectorInnerProductVariant *variant);

/* The widest variant this machine runs. */
extern const VectorInnerProductVariant *vector_inner_product_widest(void);

/* The inner product through the chosen variant (the baseline until chosen). */
extern double vector_inner_product(const float *a, const float *b, size_t dim);

/* Chooses the widest variant; called once when the library loads. */
extern void vector_inner_product_choose(void);

#endif							/* IRVO_VECTOR_INNER_PRODUCT_H */
