#ifndef VORBIX_PCGLSS_ABI_H
#define VORBIX_PCGLSS_ABI_H
/*
 * The C interface of the PCGLSS solver library (libpcglss-8.0-x64.so), shared by the library and
 * the solver program that loads it. Plain C so that both sides see one description.
 *
 * Every integer is int32_t and every real a double. The library never receives a matrix: the
 * caller registers call-back tables once after loading (initFuncPtrs, initFuncPtrs1,
 * initInterfaceFuncPtrs, initFuncPtrs2, initInterfaceFuncPtrs2) and then calls pcglssViaFuncs,
 * which pulls the problem through the call-backs, solves and reports a status.
 *
 * Numbering. Nodes are 1 .. nNodes. The global DOF number of variable k (0-based) of node v is
 * (v - 1) x nDofPerNode + k + 1, for stiffness, mass, solution and eigenvectors alike. Fixed
 * values and loads are handed over as (node, DOF code), the DOF code being lDofPerNode[k]; when
 * two variables of a node share a DOF code, a pair goes to the next variable with that code that
 * is free (load) or not free (fixed value), in increasing k, "free" meaning the variable appears
 * with a non-zero number in an element's DOF list.
 *
 * Files, named by the scratch base that getjob returns plus an extension, created mode 0600:
 * ".clg" a text log of the calls (appended to), ".PCS" a summary of the latest solution, ".PCE" the
 * error text of a failed one; after an eigen solution ".evl" (int32 m, then m doubles: the
 * eigenvalues, ascending) and ".evc" (int32 m, then m vectors of nNodes x nDofPerNode doubles by
 * global DOF number - 1, 0 at fixed and unused DOFs). Little-endian, no padding.
 *
 * Buffers the library hands to a call-back are sized as stated per call-back; a call-back must
 * not write more. Every value a call-back returns is checked; a bad one gives status 7.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCGLSS_LIBRARY_FILE "libpcglss-8.0-x64.so"

/* Status written by pcglssViaFuncs. */
enum {
  PCGLSS_STATUS_OK = 0,
  PCGLSS_STATUS_NOT_CONVERGED = 1,
  PCGLSS_STATUS_FACTOR_FAILED = 2,
  PCGLSS_STATUS_NEGATIVE_DIAGONAL = 3,
  PCGLSS_STATUS_DIVISION_BY_ZERO = 4,
  PCGLSS_STATUS_SQRT_NEGATIVE = 5,
  PCGLSS_STATUS_NO_MEMORY = 6,
  PCGLSS_STATUS_INPUT_INCONSISTENT = 7,
  PCGLSS_STATUS_FILE_ERROR = 8,
  PCGLSS_STATUS_SINGULAR = 9,
  PCGLSS_STATUS_JACOBIAN_SINGULAR = 10,
  PCGLSS_STATUS_ABORTED = 11,
  PCGLSS_STATUS_ORDERING = 12,
  PCGLSS_STATUS_SHIFT_TOO_LOW = 13,
  PCGLSS_STATUS_JOB_NAME = 14,
  PCGLSS_STATUS_FATAL = 999
};

/* multStepF: 0 factor and solve; 1 factor, solve and keep the factorisation; 2 solve with the
 * kept factorisation (only the loads are read); -1 release the kept factorisation, no solution. */
enum {
  PCGLSS_STEP_SOLVE = 0,
  PCGLSS_STEP_FACTOR_KEEP = 1,
  PCGLSS_STEP_REUSE = 2,
  PCGLSS_STEP_RELEASE = -1
};

/* analysisTypeF: 0 linear solution, 1000 eigen solution. */
enum { PCGLSS_ANALYSIS_LINEAR = 0, PCGLSS_ANALYSIS_EIGEN = 1000 };

/* Preconditioner selector: 4 the sparse direct solution; 0, 1 and 5 preconditioned conjugate
 * gradients (0 with a diagonal preconditioner, 1 and 5 with an incomplete Cholesky one). */
enum {
  PCGLSS_SELECT_PCG_DIAGONAL = 0,
  PCGLSS_SELECT_PCG = 1,
  PCGLSS_SELECT_DIRECT = 4,
  PCGLSS_SELECT_PCG_DEFAULT = 5
};

/* Matrix kind answered by the indefinite query: 0 symmetric positive definite, 1 indefinite. */
enum { PCGLSS_MATRIX_SPD = 0, PCGLSS_MATRIX_INDEFINITE = 1 };

/* Capacities of the buffers the library hands to call-backs. */
#define PCGLSS_MAX_DOF_PER_NODE 64        /* doflist of the element information */
#define PCGLSS_MAX_ELEMENT_NODES 65535    /* nodes_on_elem of the element information */
#define PCGLSS_MONITOR_RECORD_DOUBLES 8   /* record of the iteration monitor */
#define PCGLSS_EIGEN_BLOCK_WORDS 64       /* each of the three eigen parameter blocks */

/* Iteration monitor record: index 3 holds the squared relative residual |r|^2 / |b|^2. */
#define PCGLSS_MONITOR_SQUARED_ERROR 3

/* Eigen parameter blocks, C indices (word w of a block is index w - 1). */
#define PCGLSS_EIGEN_PROBLEM_TYPE 0      /* third block: 0 modal (K x = l M x), 3 buckling */
#define PCGLSS_EIGEN_MODE_COUNT 1        /* third block: number of eigenpairs wanted */
#define PCGLSS_EIGEN_BUCKLING_FLAG 13    /* first and third block: 1 for buckling */
enum { PCGLSS_EIGEN_MODAL = 0, PCGLSS_EIGEN_BUCKLING = 3 };

/* ---- Call-backs supplied by the caller ---- */

/* Call-backs that do nothing, and the slots the caller leaves null. */
typedef void (*pcglss_noop_fn)(void);
/* Called once per iteration of the iterative solution; record has PCGLSS_MONITOR_RECORD_DOUBLES. */
typedef void (*pcglss_iteration_monitor_fn)(int32_t* iterationCount, double* record);
typedef void (*pcglss_speedup_options_fn)(int32_t* reduceIO, int32_t* adaptPrecond);
/* Memory limit in megabytes of 1,000,000 bytes. */
typedef double (*pcglss_memory_limit_fn)(void);
typedef void (*pcglss_preconditioner_selector_fn)(int32_t* precondSelector);
typedef void (*pcglss_thread_count_fn)(int32_t* activateParallelF, int32_t* threadCount);
typedef void (*pcglss_matrix_indefinite_fn)(int32_t* flag);

/* Element information of the next element (cursor call-back, elements 1 .. nElems in turn).
 * doflist has PCGLSS_MAX_DOF_PER_NODE entries, nodesOnElem PCGLSS_MAX_ELEMENT_NODES. */
typedef void (*pcglss_element_info_fn)(int32_t* elemNo, int32_t* elemType, int32_t* nNodesElem,
                                       int32_t* nDofPerNodeElem, int32_t* doflist,
                                       int32_t* materialId, int32_t* nodesOnElem);
/* Packed stiffness of the next element: order n = max(nNodesElem, 1) x nDofPerNode of the same
 * element's information; doflist[n] global DOF numbers (0 drops the row and column); the lower
 * triangle row after row, (i, j) with j <= i at i (i + 1) / 2 + j; second[n] unused. The buffers
 * come uncleared: every DOF and every value of the triangle is written (zeros included). */
typedef void (*pcglss_element_matrix_fn)(int32_t* elemNo, int32_t* order, int32_t* doflist,
                                         double* packedStiffness, double* second);
/* Packed mass (or, in buckling, the matrix on the right) of the next element; sizes and writing as
 * above. */
typedef void (*pcglss_element_mass_fn)(int32_t* elemNo, int32_t* order, int32_t* doflist,
                                       double* packedMass);
/* Fixed values and loads: 0 while an item was written, 1 at the end of the list. */
typedef int32_t (*pcglss_next_item_fn)(int32_t* node, int32_t* dofCode, double* value);
typedef int32_t (*pcglss_pair_count_fn)(int32_t* count1, int32_t* count2);
typedef int32_t (*pcglss_int_query_fn)(void);
/* The scratch base: the library's files are this text plus ".clg", ".PCS", ".PCE", ".evl", ".evc". */
typedef const char* (*pcglss_job_name_fn)(void);
typedef void (*pcglss_message_fn)(const char* text);
typedef double (*pcglss_dummy_value_fn)(double* value);
typedef double (*pcglss_double_query_fn)(void);
/* constants has room for 21 doubles; materialType -1 at the end. */
typedef void (*pcglss_next_material_fn)(int32_t* materialType, int32_t* materialNumber, double* constants);
typedef void (*pcglss_next_density_fn)(int32_t* materialNumber, double* density);
/* Three blocks of PCGLSS_EIGEN_BLOCK_WORDS words each. */
typedef void (*pcglss_eigen_parameters_fn)(int32_t* block1, int32_t* block2, int32_t* block3);

/* ---- Entry points ---- */

typedef void (*pcglss_initFuncPtrs_fn)(pcglss_noop_fn iterationPoll,
                                       pcglss_iteration_monitor_fn iterationMonitor,
                                       pcglss_speedup_options_fn speedupOptions,
                                       pcglss_noop_fn init4, pcglss_noop_fn init5,
                                       pcglss_memory_limit_fn memoryLimit);
typedef void (*pcglss_initFuncPtrs1_fn)(pcglss_preconditioner_selector_fn preconditionerSelector,
                                        pcglss_thread_count_fn threadCount,
                                        pcglss_noop_fn preallocationQuery, pcglss_noop_fn data4,
                                        pcglss_matrix_indefinite_fn matrixIndefinite,
                                        pcglss_noop_fn data6, pcglss_noop_fn data7,
                                        pcglss_noop_fn data8);
typedef void (*pcglss_initInterfaceFuncPtrs_fn)(
    pcglss_element_info_fn eleinf, pcglss_element_matrix_fn elemat, pcglss_next_item_fn getbc,
    pcglss_next_item_fn getf, pcglss_pair_count_fn getncp, pcglss_int_query_fn getcp,
    pcglss_pair_count_fn getnce, pcglss_int_query_fn getce, pcglss_job_name_fn getjob,
    pcglss_message_fn caserr, pcglss_message_fn casmsg, pcglss_dummy_value_fn dumval,
    pcglss_noop_fn nodbac, pcglss_noop_fn nodfwd, pcglss_int_query_fn nodptp,
    pcglss_noop_fn slot16, pcglss_noop_fn slot17, pcglss_double_query_fn zeroPivot,
    pcglss_noop_fn slot19, pcglss_noop_fn slot20, pcglss_noop_fn slot21, pcglss_noop_fn slot22,
    pcglss_noop_fn slot23, pcglss_noop_fn slot24, pcglss_noop_fn slot25, pcglss_noop_fn slot26,
    pcglss_int_query_fn multiplyMode, pcglss_int_query_fn nummtrls,
    pcglss_next_material_fn nextmtrl, pcglss_noop_fn nextmcrd);
typedef void (*pcglss_initFuncPtrs2_fn)(pcglss_noop_fn eigenHook1, pcglss_noop_fn eigenHook2,
                                        pcglss_noop_fn slot3, pcglss_noop_fn slot4,
                                        pcglss_noop_fn slot5, pcglss_noop_fn slot6,
                                        pcglss_noop_fn slot7, pcglss_noop_fn slot8);
typedef void (*pcglss_initInterfaceFuncPtrs2_fn)(
    pcglss_eigen_parameters_fn eigenParameters, pcglss_element_mass_fn elementMass,
    pcglss_next_density_fn nextDensity, pcglss_noop_fn slot4, pcglss_noop_fn slot5,
    pcglss_noop_fn slot6, pcglss_noop_fn slot7, pcglss_noop_fn slot8, pcglss_noop_fn slot9,
    pcglss_noop_fn slot10, pcglss_noop_fn slot11, pcglss_noop_fn slot12, pcglss_noop_fn slot13,
    pcglss_noop_fn slot14, pcglss_noop_fn slot15, pcglss_noop_fn slot16);
/* One solution, release or eigen solution. uInitVec holds at least nNodes x nDofPerNode doubles
 * and receives the solution at the global DOF number - 1 (0 at fixed and unused DOFs); it is not
 * touched by a release. The coordinates and the three reserved pointers are not read. */
typedef void (*pcglss_pcglssViaFuncs_fn)(int32_t* nNodes, int32_t* nElems, int32_t* nDofPerNode,
                                         int32_t* lDofPerNode, double* pccgThresh,
                                         double* multiplierIter, int32_t* multStepF,
                                         int32_t* analysisTypeF, int32_t* guessF, double* uInitVec,
                                         double* x, double* y, double* z, void* reserved14,
                                         void* reserved15, void* reserved16, int32_t* norotF,
                                         int32_t* status);
/* Present for completeness; does nothing. */
typedef void (*pcglss_abortpcg_fn)(void* arg1, void* arg2, void* arg3, void* arg4);

/* Optional (a library without it orders in pcglssViaFuncs alone). Starts the fill-reducing
 * ordering of the next direct solution, and the symbolic analysis of LL' that follows it, ahead of
 * that pcglssViaFuncs call, on threads of its own, from what the problem's structure will be: the
 * nodes of every element as the element information will give them (element e, 1 .. nElems, names
 * elementNodes[elementStart[e - 1] .. elementStart[e] - 1], nodes 1 .. nNodes; elementStart has
 * nElems + 1 entries, from 0; 64-bit offsets) and the DOFs that will be reported as fixed values
 * (fixedDofs[global DOF number - 1] non-zero, nNodes x nDofPerNode entries). The arrays are copied
 * before it returns. threadCount: the threads the ordering may keep busy beside the caller (0:
 * none, and nothing is started: the caller has no thread to spare).
 * The next linear pcglssViaFuncs call takes the result when its elements' nodes, node count, DOFs
 * per node and fixed DOFs are all these, and orders anew otherwise; any other call (or a release)
 * drops it. With elementStart null it starts nothing and drops an ordering started before and not
 * taken, after its threads are done: the caller does so before it unloads the library.
 * status: 0 (also when the problem is too small to gain from an early start and nothing was
 * started), 7 inconsistent arguments, 6 no memory for the copies. */
typedef void (*pcglss_pcglssOrderEarly_fn)(int32_t* nNodes, int32_t* nElems, int32_t* nDofPerNode,
                                           const int64_t* elementStart, const int32_t* elementNodes,
                                           const int32_t* fixedDofs, int32_t* threadCount, int32_t* status);

/* Optional. After a call that ended with status 6: the memory in bytes that the call needed for
 * what it could not have (for a factorisation, its factor, the matrix beside it and, under an
 * address-space limit, the work buffers of the BLAS that the factorisation's threads take), the
 * need of the least the call could have done with (one thread); 0 when not known. */
typedef void (*pcglss_pcglssMemoryNeeded_fn)(double* bytes);

/* Optional (a library without it loads what its orderings need at their first call). Loads ahead
 * of the first direct solution what the ordering of a node graph of up to *graphNodes nodes needs
 * (a private copy of METIS; nothing for a graph of so few nodes that it mostly needs no ordering), so that a
 * caller can have it done on a thread of its own beside its set-up, once it knows its model's
 * size. Any thread may call it, once or more; it changes no result. */
typedef void (*pcglss_pcglssPrepareOrdering_fn)(const int32_t* graphNodes);

#ifdef __cplusplus
}
#endif

#endif
