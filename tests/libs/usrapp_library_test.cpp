// The user-subroutine library that ships with the solver: all thirteen entry points are
// exported, and every one of them leaves the solver's outputs as they were.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "libs/usrapp/usrapp16.h"

namespace {

TEST(UsrappLibrary, ExportsEveryEntryPoint) {
  // RTLD_NOW resolves every symbol when the library loads, so an unresolved reference inside it
  // fails here, with dlerror's reason, rather than at a later call.
  void* handle = dlopen(USRAPP_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const char* name : {"usrapp_name", "usrapp_initdata", "usrmat_continuum", "usrmat_history_size",
                           "usrmat_history_varname", "usrload_distributed", "usrload_nodal", "usrlhs_nodal",
                           "usrprop_init", "usrprop_plasticity", "usrprop_viscoplastic", "usrprop_hyperelasticity",
                           "usrprop_hyperelastic_bulk"}) {
    // dlsym matches the exact string, so each entry point must be exported under its plain,
    // unmangled name.
    EXPECT_NE(dlsym(handle, name), nullptr) << name;
  }
  dlclose(handle);
}

TEST(UsrappLibrary, NameFitsItsBuffer) {
  char name[USRAPP_NAME_CAPACITY];
  // Filling the buffer with 'x' beforehand means the strlen checks only hold if usrapp_name writes
  // its own terminator.
  std::memset(name, 'x', sizeof name);
  const int32_t capacity = USRAPP_NAME_CAPACITY;
  usrapp_name(name, &capacity);
  EXPECT_GT(std::strlen(name), 0u);
  char small[5];
  std::memset(small, 'x', sizeof small);
  const int32_t five = 5;
  // A capacity of 5 leaves room for four characters plus the '\0', so the capacity counts the
  // terminator and the name is cut to fit.
  usrapp_name(small, &five);
  EXPECT_EQ(small[4], '\0');
  EXPECT_EQ(std::strlen(small), 4u);
}

TEST(UsrappLibrary, EntryPointsLeaveTheirOutputsUntouched) {
  // Starting at 7 rather than 0 shows that usrmat_history_size really writes zero instead of
  // leaving the count alone.
  int32_t count = 7;
  usrmat_history_size(&count);
  EXPECT_EQ(count, 0);

  const int32_t one = 1, zero = 0, dimension = 3, length = 4;
  const double version = USRAPP_INTERFACE_VERSION, t = 1.0, dt = 0.1, nu = 0.3;
  // The names are prefilled so the check below can show that, with no history variables reported,
  // usrmat_history_varname leaves them as they were.
  char buffer[4][USRAPP_VARIABLE_NAME_CAPACITY] = {"a", "b", "c", "d"};
  char* names[4] = {buffer[0], buffer[1], buffer[2], buffer[3]};
  usrapp_initdata(&version, &dimension, &zero, &length, names);
  const int32_t capacity = USRAPP_VARIABLE_NAME_CAPACITY;
  usrmat_history_varname(names, &capacity);
  EXPECT_STREQ(names[0], "a");

  // Every output starts at this value; an untouched output then compares exactly equal afterwards.
  const double sentinel = 7.5;
  // in is passed for every input array, while each output gets its own vector so a write to any
  // one of them shows up.
  std::vector<double> in(64, 0.25), stress(6, sentinel), tangent(36, sentinel), thermal(6, sentinel),
      user(8, sentinel), load(8, sentinel), stiffness(8, sentinel), state(8, sentinel);
  double heat = sentinel;
  usrmat_continuum(&one, &one, &zero, &one, &one, &t, &dt, stress.data(), tangent.data(), &heat, in.data(), in.data(),
                   thermal.data(), in.data(), in.data(), in.data(), in.data(), user.data(), in.data(), &one, in.data(),
                   in.data(), nullptr, &zero, in.data());
  usrload_distributed(&one, &zero, &zero, &one, &one, in.data(), in.data(), &t, &dt, in.data(), in.data(), load.data(),
                      stiffness.data());
  // The integer outputs start at 3 for the same reason the doubles start at the sentinel.
  std::vector<int32_t> marks(8, 3);
  usrload_nodal(&one, &zero, &one, &one, in.data(), in.data(), &t, &dt, in.data(), load.data(), stiffness.data(),
                marks.data());
  usrlhs_nodal(&one, &zero, &one, &one, in.data(), in.data(), &t, &dt, in.data(), load.data(), stiffness.data(),
               marks.data());
  usrprop_init(&one, &zero, &one, in.data(), state.data(), stress.data(), thermal.data());
  double fs = sentinel, fe = sentinel, increment = sentinel, rate = sentinel, energy = sentinel, bulk = sentinel;
  usrprop_plasticity(&one, &zero, &one, &dt, &one, in.data(), in.data(), in.data(), in.data(), in.data(), in.data(),
                     in.data(), in.data(), in.data(), in.data(), &fs, &fe);
  usrprop_viscoplastic(&one, &zero, &one, in.data(), &t, &t, &t, &t, &t, in.data(), in.data(), &increment, &rate);
  usrprop_hyperelasticity(&one, &zero, &one, &one, &t, &dt, &zero, nullptr, in.data(), in.data(), in.data(), in.data(),
                          in.data(), in.data(), in.data(), in.data(), in.data(), in.data(), &energy);
  usrprop_hyperelastic_bulk(&one, &zero, &one, &one, &t, &dt, in.data(), in.data(), in.data(), in.data(), in.data(),
                            &nu, &one, in.data(), &bulk);
  // The outputs are checked only after every call has run, so a stray write fails the test without
  // naming which entry point made it.
  for (const auto* v : {&stress, &tangent, &thermal, &user, &load, &stiffness, &state}) {
    for (double x : *v) EXPECT_EQ(x, sentinel);
  }
  for (int32_t m : marks) EXPECT_EQ(m, 3);
  for (double x : {heat, fs, fe, increment, rate, energy, bulk}) EXPECT_EQ(x, sentinel);
}

}  // namespace
