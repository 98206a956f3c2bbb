// Which sale paid again goes out under the key of an unsettled one.
import { describe, expect, it } from "vitest";

import { UnsettledSales } from "./unsettledSales";

const MILK = { variant_id: "var_1002", quantity: 2 };
const WATER = { variant_id: "var_1001", quantity: 1 };
const body = (items: readonly object[], method = "cash", amount = "14.25") => JSON.stringify({ items, payments: [{ method, amount }] });

describe("the key of a sale the server may have stored", () => {
  it.each([
    ["the same sale", "reg_1", body([MILK, WATER]), "pos_sale_1"],
    ["its lines in another order", "reg_1", body([WATER, MILK]), "pos_sale_1"],
    ["another quantity", "reg_1", body([{ ...MILK, quantity: 3 }, WATER]), null],
    ["an article less", "reg_1", body([MILK]), null],
    ["another payment method", "reg_1", body([MILK, WATER], "card"), null],
    ["another amount", "reg_1", body([MILK, WATER], "cash", "15.00"), null],
    ["another register", "reg_2", body([MILK, WATER]), null],
    ["no register", null, body([MILK, WATER]), null],
  ])("%s", (_what, register, bodyText, key) => {
    const sales = new UnsettledSales();
    sales.unsettled("reg_1", body([MILK, WATER]), "pos_sale_1");
    expect(sales.keyOf(register, bodyText)).toBe(key);
  });

  it("is forgotten once the sale is settled, in whatever order its lines were rung", () => {
    const sales = new UnsettledSales();
    sales.unsettled("reg_1", body([MILK, WATER]), "pos_sale_1");
    sales.settled("reg_1", body([WATER, MILK]));
    expect(sales.keyOf("reg_1", body([MILK, WATER]))).toBeNull();
  });
});
