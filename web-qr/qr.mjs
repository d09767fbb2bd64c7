// The module qr.js of talkbell's page, which the page imports only when
// the chair pairs a phone: it draws the offer's code and reads the answer's.
export {drawQrCode, qrModules} from "./draw-qr-code.mjs";
export {readQrCode} from "./read-qr-code.mjs";
