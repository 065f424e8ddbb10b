# make run · make test · make bench · make fuzz — each does its own set-up first.
# make fuzz FUZZ_SECONDS=600 runs each fuzzer longer than make test does.
BUILD ?= build
MAKEFLAGS += --no-print-directory

.PHONY: run serve test bench fuzz setup build clean package

setup:
	@scripts/setup

build: setup
	@BUILD=$(BUILD) scripts/build

run: build
	@scripts/run $(ARGS)

serve: build
	@scripts/serve $(ARGS)

test: build
	@scripts/test

bench: build
	@scripts/bench

fuzz: setup
	@scripts/fuzz

clean:
	rm -rf $(BUILD) build-asan build-fuzz

package: build
	@BUILD=$(BUILD) scripts/package
