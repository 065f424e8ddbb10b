# make run · make test · make bench — each does its own set-up first.
BUILD ?= build
MAKEFLAGS += --no-print-directory

.PHONY: run serve test bench setup build clean package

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

clean:
	rm -rf $(BUILD)

package: build
	@BUILD=$(BUILD) scripts/package
