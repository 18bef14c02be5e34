/*
 * vector_io.c
 *	  Text input and output of vectors, and the dimension type modifier.
 *
 * The text form is "[1,2.5,-3]": output writes each element as the shortest
 * text that reads back to the same float4, with no blanks; input also accepts
 * blanks around the brackets, the numbers and the commas.
 */
#include "vector.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>

#include "common/shortest_dec.h"
#include "utils/array.h"
#include "utils/builtins.h"

PG_FUNCTION_INFO_V1(vector_in);
PG_FUNCTION_INFO_V1(vector_out);
PG_FUNCTION_INFO_V1(vector_typmod_in);
PG_FUNCTION_INFO_V1(vector_typmod_out);

static bool
is_blank(char c)
{
	/* The characters are spelled out so that the result does not depend on the locale, as
	   isspace() would. */
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static char *
skip_blanks(char *p)
{
	while (is_blank(*p))
		p++;
	return p;
}

static void
report_syntax_error(const char *literal, const char *detail)
{
	/* An ERROR does not return, so callers need no code to leave after this call. */
	ereport(ERROR,
			(errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
			 errmsg("invalid input syntax for type vector: \"%s\"", literal),
			 errdetail("%s", detail)));
}

/*
 * Reads one element at p (blanks already skipped) and stores the position
 * after it in *end.
 */
static float4
parse_element(const char *literal, char *p, char **end)
{
	float4		value;

	/* strtof sets errno on a range error but does not clear it on success, so an old ERANGE must
	   be wiped first. */
	errno = 0;
	value = strtof(p, end);
	/* Nothing was consumed, as at the "]" of "[1,]". */
	if (*end == p)
		report_syntax_error(literal, "Expected a number.");

	/* Values too small for float4 become zero or subnormal; too large fail. */
	if (errno == ERANGE && isinf(value))
		ereport(ERROR,
				(errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
				 errmsg("\"%.*s\" is out of range for a vector element",
						(int) (*end - p), p)));
	/* strtof also reads "nan" and "inf" as numbers; they are refused here. */
	vector_check_element(value);
	return value;
}

Datum
vector_in(PG_FUNCTION_ARGS)
{
	char	   *literal = PG_GETARG_CSTRING(0);
	/* Argument 1 is not read; argument 2 is the type modifier, -1 when the type has no dimension. */
	int32		typmod = PG_GETARG_INT32(2);
	char	   *p = skip_blanks(literal);
	int			capacity = 16;
	int			dim = 0;
	float4	   *elements;
	Vector	   *result;

	if (*p != '[')
		report_syntax_error(literal, "Vector contents must start with \"[\".");
	p = skip_blanks(p + 1);
	/* "[]" is well formed but empty, so it gets the dimension error rather than a syntax error. */
	if (*p == ']')
		vector_check_dim(0);

	elements = (float4 *) palloc(sizeof(float4) * capacity);
	for (;;)
	{
		char	   *end;

		/* Checked before the next element is parsed or stored, so an overlong literal stops at
		   element 16001. */
		if (dim == VECTOR_MAX_DIM)
			vector_check_dim(dim + 1);
		if (dim == capacity)
		{
			/* The capacity doubles from 16 to 8192, then is cut from 16384 to 16000. */
			capacity = Min(capacity * 2, VECTOR_MAX_DIM);
			elements = (float4 *) repalloc(elements, sizeof(float4) * capacity);
		}
		elements[dim++] = parse_element(literal, skip_blanks(p), &end);

		p = skip_blanks(end);
		/* After a comma the loop goes back to parse_element, which demands a number, so a trailing
		   comma fails. */
		if (*p == ',')
		{
			p++;
			continue;
		}
		if (*p == ']')
			break;
		report_syntax_error(literal, "Expected \",\" or \"]\" after a number.");
	}

	p = skip_blanks(p + 1);
	if (*p != '\0')
		report_syntax_error(literal, "Junk after closing right bracket.");

	vector_check_typmod_dim(dim, typmod);

	/* The result is allocated last, when the final dimension is known and checked. */
	result = vector_new(dim);
	memcpy(result->x, elements, sizeof(float4) * dim);
	pfree(elements);
	PG_RETURN_VECTOR_P(result);
}

Datum
vector_out(PG_FUNCTION_ARGS)
{
	Vector	   *vector = PG_GETARG_VECTOR_P(0);
	int			dim = vector->dim;
	/* Beyond the digits, dim elements need dim - 1 commas, two brackets and the terminator, which
	   is dim + 2 bytes. */
	char	   *text = (char *) palloc((Size) dim * (FLOAT_SHORTEST_DECIMAL_LEN + 1) + 2);
	char	   *p = text;

	*p++ = '[';
	for (int i = 0; i < dim; i++)
	{
		if (i > 0)
			*p++ = ',';
		/* This call writes no terminator and returns the length, so p lands where the next
		   character goes. */
		p += float_to_shortest_decimal_bufn(vector->x[i], p);
	}
	*p++ = ']';
	*p = '\0';

	/* Frees the vector only if detoasting made a copy of the argument. */
	PG_FREE_IF_COPY(vector, 0);
	PG_RETURN_CSTRING(text);
}

Datum
vector_typmod_in(PG_FUNCTION_ARGS)
{
	ArrayType  *modifiers = PG_GETARG_ARRAYTYPE_P(0);
	int			count;
	int32	   *values = ArrayGetIntegerTypmods(modifiers, &count);

	if (count != 1)
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
				 errmsg("invalid type modifier"),
				 errdetail("Type vector takes exactly one modifier, its number of dimensions.")));
	if (values[0] < 1)
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
				 errmsg("dimensions for type vector must be at least 1")));
	if (values[0] > VECTOR_MAX_DIM)
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
				 errmsg("dimensions for type vector cannot exceed %d", VECTOR_MAX_DIM)));

	/* The dimension is stored as it is, so vector(3) has modifier 3, which vector_check_typmod_dim
	   compares directly. */
	PG_RETURN_INT32(values[0]);
}

Datum
vector_typmod_out(PG_FUNCTION_ARGS)
{
	int32		typmod = PG_GETARG_INT32(0);

	/* No modifier prints as nothing, and 3 prints as "(3)". */
	if (typmod < 0)
		PG_RETURN_CSTRING(pstrdup(""));
	PG_RETURN_CSTRING(psprintf("(%d)", typmod));
}
