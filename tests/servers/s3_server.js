#!/usr/bin/env node
// S3-compatible storage test peer that checks SigV4 request signatures, on a free
// loopback port, with path-style bucket addressing and the account S3RVER/S3RVER.
//
//   node s3_server.js DIRECTORY BUCKET
//
// Prints {"ready":true,"port":N} when it listens; stops by itself when the process
// that started it has gone.
'use strict';

const S3rver = require('@20minutes/s3rver');

const [directory, bucket] = process.argv.slice(2);
const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  configureBuckets: [{ name: bucket }],
  allowMismatchedSignatures: false,
  vhostBuckets: false,
});

const parent = process.ppid;
server.run().then((address) => {
  console.log(JSON.stringify({ ready: true, port: address.port }));
  setInterval(() => {
    if (process.ppid !== parent) process.exit(0);
  }, 1000);
});
