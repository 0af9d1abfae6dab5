#pragma once
// One solution of the PCGLSS library: arguments, the kept-factorisation protocol, the call, the
// status report and the hand-over of the solution.

#include <cstdint>
#include <string>

#include "solver/solver_route.h"

namespace vorbix {

// releaseFlag 0: solve the current system of the solver kind (2, 3, 4); 1: release a kept
// factorisation (the kind is not used). Returns the status.
int32_t solvePcglss(int32_t releaseFlag, int32_t kind);

// Asks the next solutions to keep their factorisation (or preconditioner) and, with the
// analysis layout's stiffness flag 0, to solve with the kept one: the sliding contacts' inner
// solves (sliding_contact_solve.h). Off again, the kept factorisation is released.
void keepPcglssFactorisation(bool keep);

// Calls pcglssViaFuncs with these arguments and the binding's own status; returns the status.
int32_t callPcglssViaFuncs(int32_t* nNodes, int32_t* nElems, int32_t* nDofPerNode, int32_t* lDofPerNode,
                           double* pccgThresh, double* multiplierIter, int32_t* multStepF, int32_t* analysisTypeF,
                           int32_t* guessF, double* uInitVec, double* x, double* y, double* z, void* reserved14,
                           void* reserved15, void* reserved16, int32_t* norotF);

// Node coordinates for the library (index i for node i + 1).
void preparePcglssCoordinates();
void releasePcglssArrays();

// Before the element pass whose matrices a direct solution (kind 3) will factorise: the equations
// are numbered now rather than when the solution comes, and the library (where it has
// pcglssOrderEarly) starts the ordering of the matrix's node graph, known from the element nodes
// and the fixed values alone, beside the pass. Nothing when the numbering is made already, when
// there is no thread to spare, or when the pass or the passes after it may change the element
// lists.
void orderPcglssSolutionAhead(int32_t kind);

// The PCGLSS route (kinds 2, 3 and 4): the library takes the element matrices through its
// call-backs while it solves.
SolverRoute& pcglssRoute();


// The message of a singular matrix, with the node and the value whose pivot vanished when the
// library's text of the failure names them ("... (node 17, variable 1)"): the direction in which
// nothing holds the model.
std::string singularMatrixMessage(const std::string& libraryText);
// Logs why a solve failed: the status's message, the memory message for want of memory, and for
// a file error the library's reason (the file and the system's reason) when it gave one.
void logPcglssFailure(int32_t status);

}  // namespace vorbix
