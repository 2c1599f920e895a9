// In-process tests with the built-in printer on the simulated device: the
// status reset and the default paper width of 60 before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/status.h"
#include "printer/print_format.h"
#include "support/sim_fixture.h"
#include "support/sim_printer.h"

class PrinterFixture : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    setDefaultPaperWidth(60);
    printer_ = std::make_unique<SimPrinter>(*sim_, dir_.path());
    ASSERT_TRUE(printer_->ok());
    FrStatus::reset();
  }
  void TearDown() override {
    FrStatus::reset();
    setDefaultPaperWidth(60);
  }

  std::unique_ptr<SimPrinter> printer_;
};
